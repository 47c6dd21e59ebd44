#' Fit a hidden Markov tree model to lineage trees
#'
#' Fits a hidden Markov tree model with `K` hidden states to one or more
#' lineage trees by maximum likelihood, with the expectation maximisation
#' (EM, Baum-Welch) algorithm. Every node of a tree carries one hidden state;
#' a node either continues its mother (sequential transition) or is one of
#' the two daughters of a division (division transition to the pair of
#' daughter states). Measurements are scored by a multivariate normal
#' density per state (`type = "gaussian"`), by an emission table over
#' symbols (`type = "discrete"`), or column by column, each by a family of
#' its own (`family`, a mixed model). Every tree is scored, whatever its shape:
#' a single node, a root that divides at once, any mix of chains and
#' divisions.
#'
#' @section Measurements:
#' The model reads the columns named by `measurements`; without them the
#' measurements of `start` (the column names of its means), or else the
#' default choice of [hmt_lineage()] (every numeric column but the ids and
#' bookkeeping columns such as `frame` and `state`, announced in a message).
#' With an [hmt_lineage()] as `data`, `measurements` selects among the
#' lineage's measurements.
#'
#' Missing values (`NA`) are measurements that were not taken, missing at
#' random. EM is exact with them: a node is scored by the marginal density
#' of its observed components (a missing symbol has likelihood 1), and the
#' M-step completes the missing components by their conditional
#' expectations given the observed ones (adding their conditional
#' covariance to the scatter). A node without any measurement is scored
#' through the tree alone. The default start clusters the complete rows
#' (or, when fewer than half of the rows are complete, every row with its
#' gaps filled by column means, for the start only).
#'
#' A model needs more data than parameters: a model with more free
#' parameters (see the section on degrees of freedom) than scored nodes
#' (nodes with at least one measurement) is refused, and one with more than a
#' tenth as many gives a warning of class `"quillon_many_parameters"` naming
#' both counts.
#'
#' @section Measurement families:
#' `family` names the family of a measurement column, e.g.
#' `family = c(area = "lognormal", foci = "poisson", marker = "bernoulli")`
#' (a named character vector or list); columns it does not name keep the
#' default: numeric ones are `"gaussian"`, factors `"categorical"`. The
#' families and their parameters per state (coefficients such as
#' `lambda[2,foci]`):
#' * `"gaussian"`: the Gaussian columns together, one multivariate normal
#'   block (`mu`, `sigma`), restricted by `covariance`;
#' * `"categorical"`: a factor or symbol codes 1..M, a probability per
#'   symbol (`prob[k,column:symbol]`);
#' * `"poisson"`: counts, `lambda`;
#' * `"negbin"`: counts more spread than a Poisson's, `mu` and `size`
#'   (variance `mu + mu^2 / size`, as [stats::dnbinom()]);
#' * `"bernoulli"`: values from 0 to 1 (binary markers), or a factor of two
#'   levels read as [stats::glm()] reads one (the first level 0, the second
#'   1: the `fate` of [hmt_cells()] is 1 for a cell that died), `prob`;
#' * `"lognormal"`: positive values, `meanlog` and `sdlog` of `log(x)`;
#' * `"gamma"`: positive values, `shape` and `rate`;
#' * `"vonmises"`: angles in radians, mean direction `mu` and
#'   concentration `kappa`.
#'
#' Given the state, the columns are independent (but for the Gaussian
#' block, whose covariance `covariance` chooses). Every family has its exact
#' M-step; the negative binomial size, the gamma shape and the von Mises
#' concentration have no closed form and take a one-dimensional Newton
#' search in the log of the parameter, from its current value, on the
#' expected complete-data log-likelihood (the other parameter at its
#' closed form given it). A value outside a family's support (a negative
#' or fractional count, a zero for the log-normal or gamma, a value below 0
#' or above 1 for the Bernoulli) is an error naming the column and the first
#' such row. The log-likelihood is the density of the data on their own
#' scale (the log-normal's includes the Jacobian of the logarithm), so fits
#' of the same data with different families compare by [logLik()], AIC and
#' BIC. A missing value adds nothing to its node's density, whatever the
#' family. The model keeps `family` (the family of every measurement) and
#' `parts`, the parameters of every family's columns.
#'
#' @section EM:
#' Every iteration computes the posterior of the hidden states given the
#' current model on every tree (E-step, which also gives the
#' log-likelihood) and then the parameters that maximise the expected
#' complete-data log-likelihood (M-step): weighted frequencies for the
#' probabilities, weighted means, and covariances as the weighted scatter
#' about the new means. The log-likelihood therefore never decreases (the
#' ridge below can lower it by a hair). EM
#' stops as converged when the log-likelihood changes by at most
#' `tol * |previous value|` from one iteration to the next, or without
#' converging after `max_iter` M-steps (see [hmt_control()]); the second
#' case gives a warning of class `"quillon_not_converged"`. The returned
#' model is the one whose E-step gave the last entry of `loglik`.
#'
#' The `ridge` of [hmt_control()] adds `ridge` times the overall variance of
#' each measurement (over all nodes) to the diagonal of every re-estimated
#' covariance, so that a state left with a few nearly equal nodes keeps an
#' invertible covariance; the bias is a fraction `ridge` of each
#' measurement's spread. Since the ridge is relative and the starts are
#' made in units of each measurement's standard deviation, the fit is
#' equivariant under a change of units: measuring in other units, or
#' shifting a measurement, gives the correspondingly transformed means and
#' covariances, the same probabilities (up to the convergence tolerance)
#' and log-likelihoods shifted by the log of the change of scale.
#' Probabilities that are zero in a start stay zero.
#'
#' @section States on a single value:
#' A Gaussian state can close in on one value that many nodes share exactly,
#' such as a displacement of 0 for every cell that did not move at the
#' tracker's resolution: its variance shrinks to the ridge, its density at
#' that value grows without bound, and the state takes over the
#' log-likelihood and BIC while it describes nothing but the point mass.
#' After the fit, a state is reported for a measurement when its variance
#' of that measurement, less the ridge, is at most a millionth of the
#' measurement's overall variance (the ridge floor), or at most a
#' thousandth of it with a single value carrying at least 99% of the
#' state's posterior weight on the nodes where the measurement was taken.
#' One warning of class `"quillon_degenerate_state"` names every such state
#' and measurement, the value, and the state's share of those nodes (its
#' posterior weight over their number); its fields `state`, `column`,
#' `share` and `value` hold the same. The check reads the fitted
#' variances, and only when some state is that narrow does it take one
#' pass of posteriors over the data. A tied covariance pools the spread of
#' all states, and symbols and counts have no density to spike, so none of
#' them warns. States of log-normal, gamma and von Mises columns are
#' screened alike, by the square of their spread (`sdlog`,
#' `1 / sqrt(shape)`, the circular standard deviation) as a share of the
#' square of the column's (of `log(x)`, or circular). What to do:
#' * drop the measurement (`measurements`) when the point mass is most of
#'   what it tells;
#' * transform it when the value stands for something else: set it to `NA`
#'   where it is no measurement (such as the displacement in a track's
#'   first frame), or spread values rounded to the instrument's resolution
#'   over their rounding interval (add uniform noise of that width);
#' * model the point mass on its own: cut the measurement into symbols, the
#'   value one of them, and fit a discrete model (`type = "discrete"`) to
#'   that column.
#'
#' @section Divisions and covariances:
#' `division` chooses the model of the two daughters of a division, given
#' the mother's state. Of the two daughters, the one with the smaller node
#' id is the first (see [hmt_lineage()]).
#' * `"exchangeable"` (the default): a distribution over pairs of daughter
#'   states that does not depend on which daughter is first,
#'   `trans_div[i, (a, b)] == trans_div[i, (b, a)]`; the fit then does not
#'   depend on the order of the daughters or of the rows.
#' * `"ordered"`: any distribution over ordered pairs (first daughter,
#'   second daughter), for data in which the daughters' ids mean something
#'   (such as the daughter nearer the pole getting the smaller id).
#' * `"independent"`: the daughters take their states independently from
#'   one distribution given the mother, `trans_div[i, (a, b)] = Q[i, a] *
#'   Q[i, b]`.
#'
#' `covariance` (Gaussian models) is `"full"` (one covariance matrix per
#' state), `"diagonal"` (uncorrelated measurements within a state) or
#' `"tied"` (one covariance matrix shared by all states).
#'
#' @section Starts:
#' EM finds a local maximum, so it can be run from several starts
#' (`n_starts` in [hmt_control()]). Start 1 is `start` when given, otherwise
#' the default start. Gaussian: the state means are k-means centres of the
#' pooled measurements (k-means on the measurements in units of their
#' standard deviation, started along their first principal component;
#' states ordered by the mean of the first measurement) and every state
#' starts with the pooled within-cluster covariance. Discrete: the symbol
#' frequencies, tilted towards a different range of symbols in every state.
#' Both: a uniform root distribution, 0.9 to keep the state from one frame
#' to the next, and 0.7 for both daughters to take the mother's state.
#' Every further start has its own random stream: k-means from k-means++
#' seeds with its own pooled within-cluster covariance (Gaussian) or
#' randomly tilted symbol frequencies (discrete), and root, transition and
#' division probabilities drawn from Dirichlet distributions around the
#' sticky ones above, in the form of the division model (symmetric for
#' `"exchangeable"`, a product for `"independent"`), with the zeros of a
#' user's `start`. With more than `keep` starts, all of them run
#' `short_iter` iterations, and the `keep` best continue to convergence; the
#' fit with the highest log-likelihood is returned. `seed` fixes every
#' random choice of the fit; the caller's random number stream is left as it
#' was. The starts run side by side on [hmt_threads()] threads, or, with a
#' plan of the future framework set, as jobs on its workers, one per start
#' in each phase, with the same results (see [quillon_parallel]).
#'
#' A start breaks down when a state loses all its posterior weight (a state
#' nothing in the data fits), when a covariance becomes singular (possible
#' with `ridge = 0`) or when the start gives some measurement zero
#' likelihood in every state. Such a start is dropped with a warning of
#' class `"quillon_start_dropped"` that names it, the state and the
#' iteration; when every start breaks down the fit fails with an error of
#' class `"quillon_training_breakdown"`.
#'
#' The states of the returned fit are numbered by the mean of the first
#' measurement (discrete: by their most likely symbol, ties by the next most
#' likely), so that fits of the same data number their states alike.
#'
#' @section Fixed parameters:
#' `fixed` holds parameters at given values while EM estimates the others:
#' * whole blocks by their model field names: `init` (K probabilities),
#'   `trans_seq` (K x K), `trans_div` (K x K^2, of the form of `division`:
#'   symmetric in the daughters for `"exchangeable"`, every row the product of
#'   one daughter distribution with itself for `"independent"`); each row
#'   sums to 1 (a row of zeros passes in the transitions, as in
#'   [hmt_model()]);
#' * single entries by their names in `coef()` and [tidy()][tidy.hmt_fit()],
#'   any entry of a row (the first one too): `"init[2]" = 0.3`,
#'   `"trans_seq[1,2]" = 0`, `"trans_div[1,(1,2)]" = 0.1`, each a probability
#'   from 0 to 1, those of a row summing to at most 1 (to 1 when they are the
#'   whole row). Single entries of `trans_div` need `division = "ordered"`:
#'   the other division models tie its entries together, so fix their
#'   `trans_div` whole;
#' * the emissions, whole: Gaussian models `mu` and `sigma` together (of
#'   the form of `covariance`), discrete models `emission` (the table); or
#'   `emission = TRUE`, which keeps the emissions of `start` (so `start` must
#'   be given), for any model and the only way for a mixed model. Values
#'   without names take the names of the measurements or symbols of the
#'   start.
#'
#' The fixed values go into every start, random starts included; a row's
#' other entries in a start are scaled to the mass the fixed ones leave (an
#' error when a start has only zeros there, as zeros of `start` stay zero).
#' Every M-step then keeps the fixed values and gives the free entries of a
#' row the remaining mass, `1 - (sum of the fixed)`, in proportion to their
#' expected counts, the constrained maximum-likelihood estimate (a row
#' whose free entries have no expected count keeps them); a fully fixed row
#' and fixed emissions are not re-estimated, and a state that loses its
#' weight under fixed emissions does not stop the start. With groups, a
#' fixed parameter is fixed in every group. The fixed values name states by
#' their numbers, so the states of such a fit keep the numbers of its
#' starts (the default start numbers them by the mean of the first
#' measurement) and are not renumbered. Fixed parameters are not free: the
#' degrees of freedom leave them out (see the next section), `fit$fixed`
#' holds the fixed values of the transitions (`NA` where free) and whether
#' the emissions are fixed, and the other methods report the parameters,
#' fixed ones included, at their values.
#'
#' @section The low-level entry points:
#' The `.Call` entry points of [quillon-entry-points] keep the original
#' trainer: its covariance update adds 0.08 to every covariance entry and
#' moves only 80% of the way to the new estimate, it stops at a relative
#' change below 1e-4 or after 32 E-steps, and it leaves out single-node
#' trees and trees whose root divides at once. `hmt_fit()` does not use it
#' (it trains through `quillon_fit`):
#' the fixed offset and the damping make a fit depend on the units of the
#' measurements (an offset of 0.08 is nothing for areas in square pixels and
#' everything for concentrations in moles), and the loose stop rule ends
#' far from the optimum, so neither the parameters nor the log-likelihood
#' are those of a maximum-likelihood fit.
#'
#' @section Covariates on transitions:
#' `transitions = ~ dose + frame` makes every row of the sequential and of
#' the division matrix a multinomial logit in the covariates: the
#' probability of moving from state `i` to `j` is proportional to
#' `exp(x' b[i, j])`, `x` the design row of the node the transition leaves
#' (a division reads the mother's last node) and `b[i, i] = 0`, so that
#' `b[i, j]` is the log-odds of moving to `j` against staying. A division
#' keeps its model: ordered pairs each have their coefficients,
#' exchangeable pairs share them in either order (a logit over unordered
#' pairs), and independent daughters each follow one logit over the `K`
#' states. The covariates are numeric or factor columns of `data` (of a
#' lineage: its `frame` and its measurements), read like
#' [stats::model.matrix()] reads them; a node with children must have them
#' all. The M-step fits each row's logit to the expected counts of every
#' distinct covariate row by Newton's method with the exact gradient and
#' Hessian, halving steps that would lower the expected log-likelihood, so
#' that every EM iteration still raises the likelihood. A factor alone is
#' the group fit: `transitions = ~ condition` gives the log-likelihood of
#' `group = "condition", shared = c("emission", "init")`. The fitted model
#' keeps the coefficients (`coef_seq`, `K x K x p`; `coef_div`,
#' `K x K^2 x p`, pairs as in `trans_div`), and its `trans_seq` and
#' `trans_div` are the matrices at the baseline (every numeric covariate 0,
#' every factor at its first level); `predict(fit, newdata, type =
#' "transitions")` gives them at any covariate values, and `plot(fit,
#' "transitions", covariate = "dose")` draws them against one covariate.
#' `coef()` names the coefficients `"coef_seq[i,j]:column"`,
#' `"coef_div[i,(a,b)]:column"` and, for independent daughters,
#' `"coef_daughter[i,a]:column"`; each row has `p` per free cell. Simulating
#' needs every node's covariates, so `simulate()`, [hmt_bootstrap()] and
#' [hmt_lrt()] refuse such fits; `anova()` compares them.
#'
#' @section Degrees of freedom:
#' `logLik()` counts the free parameters that the data inform: `K - 1` root
#' probabilities; `K (K - 1)` sequential transitions when some node has
#' exactly one child (a sequential step); the division probabilities when
#' some node has two children (`"ordered"`: `K (K^2 - 1)`;
#' `"exchangeable"`: `K (K (K + 1) / 2 - 1)`; `"independent"`: `K (K - 1)`);
#' and for Gaussian models `K D` means plus the covariances (`"full"`:
#' `K D (D + 1) / 2`; `"diagonal"`: `K D`; `"tied"`: `D (D + 1) / 2`), for
#' discrete models `K (M - 1)` emission probabilities (`M` symbols, counted
#' even when a symbol never occurs: its estimate is zero).
#'
#' A block of transitions that no node informs (the division probabilities
#' of data without any division, such as chains of frames; the sequential
#' transitions of data without any sequential step, such as trees of one
#' cell each) is not estimated: the fitted model keeps it as the start it
#' came from had it, so that the model can still simulate and decode, but
#' `coef()`, [tidy()][tidy.hmt_fit()], `confint()` and `vcov()` report its
#' entries as `NA`, and `print()` and `summary()` say so. `nobs` is the
#' number of scored nodes (nodes with at least one measurement), the sample
#' size BIC uses.
#'
#' Parameters held by `fixed` are not counted: a probability row of `n`
#' entries with `f` of them fixed has `max(0, n - 1 - f)` free parameters
#' (so a whole fixed row, or one with a single free entry, has none), a
#' division row of the `"exchangeable"` or `"independent"` form fixed whole
#' none, and fixed emissions none.
#'
#' @param data lineage trees: a data frame with one row per node, a list of
#'   such data frames, or an [hmt_lineage()] object. A named list of them
#'   (`list(PBS = a, EGF = b)`) holds the data of several experiments: their
#'   trees are kept apart (tree ids `"PBS:1"`, ...) and their names are the
#'   groups that `group = "group"` compares.
#' @param K number of hidden states, at least 2. May be omitted when `start`
#'   is given.
#' @param type `"gaussian"` for numeric measurements, `"discrete"` for one
#'   column of symbols (whole numbers from 1, or a factor), `"mixed"` for a
#'   family per measurement (see `family`; without it, numeric columns are
#'   Gaussian and factors categorical). Taken from `start` when omitted and
#'   `start` is given, and `"mixed"` when `family` is given.
#' @param start an [hmt_model()] to start from, or `NULL` for the default
#'   start.
#' @param division the model of the daughters' states: `"exchangeable"`,
#'   `"ordered"` or `"independent"` (see the section on divisions).
#' @param covariance Gaussian models: `"full"`, `"diagonal"` or `"tied"`.
#'   Discrete models have no covariance, and refuse the argument.
#' @param control the settings of EM and of the starts, from
#'   [hmt_control()] (or a list of its arguments).
#' @param seed an integer seed for the random starts, or `NULL`.
#' @param verbose print the log-likelihood of every start after every
#'   iteration. Otherwise a fit that takes more than a few seconds shows a
#'   progress bar (from the cli package) while it runs.
#' @param tree,node,parent column names, passed to [hmt_lineage()] when
#'   `data` is not already a lineage (naming others for a lineage is an
#'   error).
#' @param measurements the measurement columns the model reads (see the
#'   section on measurements); `NULL` for those of `start` or the default
#'   choice. The columns `family` and `known` name are read too.
#' @param family the measurement family of each column, by name: a named
#'   character vector or list such as `c(foci = "poisson")` (see the section
#'   on measurement families), or `NULL`.
#' @param known the name of a column holding the state of a node where a
#'   marker shows it (a state number from 1 to `K`), `NA` where it is not
#'   known: a node with a known state has likelihood 0 under every other
#'   state, and the states keep the numbers the column gives them (they are
#'   not renumbered by their means). The column adds no free parameter. It
#'   is the family `"known"` of that column, so the fit is a mixed model.
#' @param group the name of a column holding the group of every tree (a
#'   condition, a treatment), one value in every tree, or `NULL`: the trees of
#'   every group are fitted together, each group with its own parameters but
#'   for the blocks `shared` names. With a lineage of named lineages
#'   (`c(PBS = a, EGF = b)`), `"group"` takes the groups from their names.
#' @param shared with `group`, the blocks of parameters every group shares:
#'   some of `"emission"` (the states' emissions), `"init"`, `"sequential"`
#'   and `"division"`. The default shares the emissions, so that a state
#'   means the same in every group and its dynamics may differ; all four is
#'   the pooled fit, and `character(0)` the separate fits of the groups in
#'   one (its log-likelihood is the sum of theirs, up to the Gaussian ridge,
#'   which is scaled by the variance over all trees). A shared block counts
#'   its parameters once, any other once per group; `coef()` names a group's
#'   own parameters `"group:term"`, and `anova()` tests a fit against one
#'   sharing more. The model of such a fit is a list of one [hmt_model()] per
#'   group.
#' @param fixed parameters held at given values during EM, or `NULL`: a
#'   named list of whole blocks (`init`, `trans_seq`, `trans_div`, `mu` and
#'   `sigma`, `emission`), of single entries by their `coef()` names
#'   (`"trans_seq[1,2]" = 0`) or `emission = TRUE` (the emissions of `start`);
#'   see the section on fixed parameters.
#' @param transitions a one-sided formula of covariates on the transitions
#'   (`~ dose + frame`), a list of one for each block
#'   (`list(sequential = ~ frame, division = ~ 1)`, a block left out having
#'   none), or `NULL`: see the section on covariates on transitions.
#'   Without `measurements`, the columns it names are not measurements.
#'   With `group`, the groups share the transitions (put the group column
#'   in the formula instead).
#' @return An object of class `hmt_fit`: a list with `model` (the fitted
#'   [hmt_model()]), `loglik` (the log-likelihood after every E-step, from
#'   the start on), `converged`, `iterations` (M-steps done), `tree_loglik`
#'   (the final log-likelihood of every tree), `lineage` (the data, with the
#'   measurements the model reads), `shape` (`trees`, `nodes`, `scored`
#'   (nodes with a measurement), `D` or `M`), `K`, `type`, `division`, `covariance`
#'   (`NA` for discrete models), `control` (the [hmt_control()] used), `df`
#'   (the free parameters the data inform; see the section on degrees of
#'   freedom), `nobs`, `call`, `n_starts`, `best_start` (the start the
#'   model comes from), `start_logliks` (the final log-likelihood of every start, after
#'   its short run or its full run; `NA` for a start that broke down),
#'   `start_iterations` (the iterations every start ran) and `fixed` (`NULL`,
#'   or the fixed values of `init`, `trans_seq` and `trans_div`, `NA` where
#'   free, and `emission`, whether the emissions are fixed). See
#'   [hmt_fit-methods] for `print`, `summary`, `coef`, `logLik`, `AIC`,
#'   `BIC`, `plot` and `predict`.
#' @seealso [hmt_control()], [hmt_decode()], [hmt_posterior()],
#'   [plot_lineage()], [hmt_simulate()]
#' @examples
#' \dontshow{threads <- hmt_threads(); hmt_threads(min(threads, 2))}
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' fit <- hmt_fit(cells, K = 3, measurements = c("size", "intensity"), seed = 1)
#' fit
#' # Several starts, daughters in their id order, one covariance for all states:
#' fit4 <- hmt_fit(cells, K = 3, division = "ordered", covariance = "tied",
#'                 control = hmt_control(n_starts = 4), seed = 1)
#' fit4$start_logliks
#' # A third of the sizes were not measured:
#' gaps <- cells
#' gaps$size[seq(1, nrow(gaps), by = 3)] <- NA
#' hmt_fit(gaps, K = 3, measurements = c("size", "intensity"), seed = 1)
#' # Intensities that are positive and skewed, by a log-normal per state:
#' hmt_fit(cells, K = 3, measurements = c("size", "intensity"),
#'         family = c(intensity = "lognormal"), seed = 1)
#' \dontshow{hmt_threads(threads)}
#' @export
hmt_fit <- function(data, K, type = c("gaussian", "discrete", "mixed"), start = NULL,
                    division = c("exchangeable", "ordered", "independent"),
                    covariance = c("full", "diagonal", "tied"), control = hmt_control(),
                    seed = NULL, verbose = FALSE, tree = "tree", node = "node",
                    parent = "parent", measurements = NULL, family = NULL, known = NULL,
                    group = NULL, shared = "emission", fixed = NULL, transitions = NULL) {
  call <- match.call()
  covariance_given <- !missing(covariance)
  if (!is.null(start) && !inherits(start, "hmt_model")) {
    stop("'start' must be an hmt_model (see hmt_model()) or NULL", call. = FALSE)
  }
  if (missing(K)) {
    if (is.null(start)) stop("'K', the number of hidden states, is missing", call. = FALSE)
    K <- start$K
  }
  check_K(K)
  K <- as.integer(K)
  family_given <- check_family_argument(c(family, known_family_argument(known)))
  type <- if (missing(type) && !is.null(start)) start$type else
    if (missing(type) && !is.null(family_given)) "mixed" else check_type(type)
  if (!is.null(family_given) && type != "mixed") {
    stop(sprintf(paste("'family' and 'known' make a mixed model, a family per measurement; leave",
                       "'type' out or set it to \"mixed\", not \"%s\""), type), call. = FALSE)
  }
  # check_start() below reports a start whose type names no family.
  family <- start_family(type)
  division <- check_choice(division, "division",
                           c("exchangeable", "ordered", "independent"))
  if (family$covariance) {
    covariance <- check_choice(covariance, "covariance", c("full", "diagonal", "tied"))
  } else {
    if (!missing(covariance)) {
      stop(sprintf("'covariance' applies to Gaussian models only; a %s has none", family$title),
           call. = FALSE)
    }
    covariance <- NA_character_
  }
  control <- as_control(control)
  check_flag(verbose, "verbose")
  check_seed(seed)
  if (!is.null(start)) check_start(start, K, type)
  held <- check_fixed(fixed, K, type, division, covariance, start)

  if (is.null(transitions) && !is.null(start) && has_covariates(start)) {
    transitions <- lead_model(start)$transitions$formula
  }
  check_transitions_use(transitions, group, shared, held)
  if (!is.null(transitions) && is.null(measurements) && is.null(start)) {
    measurements <- measurements_besides(data, c(tree, node, parent),
                                         transition_variables(transitions))
  }
  lineage <- fit_lineage(data, start, list(tree = tree, node = node, parent = parent),
                         c(!missing(tree), !missing(node), !missing(parent)), measurements,
                         names(family_given))
  terms_of <- NULL
  if (!is.null(transitions)) {
    frame <- node_covariates(lineage, data, transition_variables(transitions))
    terms_of <- transition_terms(transitions, frame)
    lineage <- attach_transition_covariates(lineage, data, terms_of)
  }
  if (type == "mixed") {
    lineage$families <- mixed_families(lineage, family_given, start)
    lineage <- factor_measurements_as_numbers(lineage, lineage$families)
    if (!"gaussian" %in% lineage$families) {
      if (covariance_given) {
        stop("'covariance' applies to Gaussian measurements, and this model has none",
             call. = FALSE)
      }
      covariance <- NA_character_
    }
  }
  groups <- NULL
  if (!is.null(group)) {
    lineage$groups <- read_groups(data, lineage, group)
    groups <- sort(unique(lineage$groups))
    shared <- check_shared(shared)
  } else {
    shared <- group_blocks
  }
  check_fit_data(lineage, K, type)
  if (!is.null(start)) check_start_data(start, lineage)
  check_parameter_count(lineage, K, type, division, covariance, start, length(groups), shared,
                        held)

  # Everything random in the fit, every start's own stream included, follows `seed`.
  run <- with_seed(seed, fit_em(start, lineage, K, type, division, covariance, control,
                                verbose, groups, shared, held, terms_of))
  best <- run$best
  # Fixed values name the states by their numbers, which the states then keep.
  model <- if (!is.null(held)) best$model else if (is.null(groups)) {
    relabel_states(best$model)
  } else {
    relabel_groups(best$model)
  }
  lead <- lead_model(model)
  n_nodes <- vapply(lineage$trees, function(t) length(t$nodes), 0L)
  shape <- list(trees = length(lineage$trees), nodes = sum(n_nodes),
                scored = scored_nodes(lineage))
  shape[[family$size]] <- lead[[family$size]]
  fit <- structure(
    list(model = model, loglik = best$loglik, converged = best$converged,
         iterations = best$iterations, tree_loglik = best$tree_loglik, lineage = lineage,
         shape = shape, K = K, type = type, division = division, covariance = covariance,
         control = control,
         df = count_parameters(K, type, family$data_size(lineage, lead), division,
                               covariance, informed_blocks(lineage), max(1L, length(groups)),
                               shared, held, covariate_counts(terms_of)),
         nobs = shape$scored, call = call, n_starts = control$n_starts,
         best_start = run$best_start, start_logliks = run$start_logliks,
         start_iterations = run$start_iterations, group = group,
         shared = if (!is.null(group)) shared, fixed = fixed_record(held),
         transitions = transitions),
    class = "hmt_fit")
  if (!fit$converged && control$max_iter > 0L) warning(not_converged_condition(fit))
  degenerate <- family$degenerate(lead_fit(fit))
  if (!is.null(degenerate)) warning(degenerate)
  fit
}

# Runs EM from every start and returns the best run (the highest final log-likelihood), its
# start number, and the final log-likelihood and iterations of every start. Starts that break
# down are dropped with a warning; the fit fails when every start does.
fit_em <- function(start, lineage, K, type, division, covariance, control, verbose,
                   groups = NULL, shared = NULL, held = NULL, terms_of = NULL) {
  # Trees in the order of their ids, so that the fit does not depend on the order of the rows.
  by_id <- order(lineage$tree_ids, method = "radix")
  canonical <- lineage[by_id]
  first <- if (is.null(start)) {
    default_start_model(canonical, K, type, division = division,
                        covariance = if (is.na(covariance)) "full" else covariance)
  } else {
    start
  }
  input <- native_trees(first, canonical, seq_along(canonical))
  # The measurements random starts are drawn from, gathered only when there are such starts.
  starts <- fit_starts(first,
                       family_named(type)$start_data(first, start_obs(first, canonical, input)),
                       control$n_starts, division, covariance, user = !is.null(start))
  starts <- hold_starts(starts, held, emission_donor(held, first, canonical))
  if (!is.null(terms_of)) {
    starts <- lapply(starts, function(m) {
      if (has_covariates(m)) m else covariate_start(m, terms_of, lineage$transition_x)
    })
    input <- native_trees(starts[[1]], canonical, seq_along(canonical))
  }
  # Every group starts from the same model.
  if (!is.null(groups)) {
    starts <- lapply(starts, as_groups, groups = groups)
    input <- native_trees(starts[[1]], canonical, seq_along(canonical))
  }
  settings <- em_settings(starts[[1]], division, covariance, control, verbose, shared, held)
  runs <- run_phases(starts, input, settings, control, verbose)
  run <- best_run(runs)
  run$best$tree_loglik[by_id] <- run$best$tree_loglik
  names(run$best$tree_loglik) <- vapply(lineage$trees, `[[`, character(1), "id")
  run
}

# The settings of native_fit() for a fit of models like `model` with this division and
# covariance, holding the parameters `held` fixes (from check_fixed()).
em_settings <- function(model, division, covariance, control, verbose, shared = NULL,
                        held = NULL) {
  c(interface_control(model), if (is_grouped(model)) list(shared = shared),
    if (!is.null(held)) list(fixed = native_fixed(held)),
    list(division = division, covariance = if (is.na(covariance)) "full" else covariance,
         tol = control$tol, ridge = control$ridge, verbose = verbose))
}

# The run with the highest final log-likelihood among the records of native_fit(), its start
# number, and the final log-likelihood and iterations of every start (NA for one that broke
# down). Starts that broke down are dropped with a warning; an error when every start did.
best_run <- function(runs) {
  ok <- vapply(runs, function(r) identical(r$status, "ok"), logical(1))
  final <- vapply(runs, function(r) if (identical(r$status, "ok")) last(r$loglik) else NA_real_,
                  numeric(1))
  iterations <- vapply(runs, function(r) r$iterations, integer(1))
  iterations[!ok] <- NA_integer_
  dropped <- which(!ok)
  why <- vapply(runs[dropped], function(r) r$message, character(1))
  if (!any(ok)) stop(breakdown_error(dropped, why, length(runs)))
  if (length(dropped) > 0L) warning(start_dropped_warning(dropped, why, length(runs)))
  best_start <- which(ok)[which.max(final[ok])]
  list(best = runs[[best_start]], best_start = best_start, start_logliks = final,
       start_iterations = iterations)
}

# Short runs of every start, then the best `keep` continue; with no more starts than `keep`,
# every start runs to the end at once. The histories of the two phases are joined (the first
# E-step of the second phase repeats the last one of the first). The starts run side by side in
# one native call, or as jobs of the user's future plan (see ?quillon_parallel), one per start.
run_phases <- function(starts, trees, settings, control, verbose) {
  n <- length(starts)
  at_once <- control$keep >= n
  short <- if (at_once) control$max_iter else min(control$short_iter, control$max_iter)
  as_jobs <- future_plan_set(n)
  bar <- progress_bar(if (verbose || as_jobs) 0L else control$max_iter, environment())
  runs <- if (as_jobs) {
    run_jobs(seq_len(n), start_run, models = starts, numbers = seq_len(n), trees = trees,
             settings = settings, max_iter = short, first_iteration = 0L)
  } else {
    native_fit(starts, trees, settings, short, progress = bar$at(0L))
  }
  remaining <- control$max_iter - short
  ok <- which(vapply(runs, function(r) identical(r$status, "ok"), logical(1)))
  if (!at_once && remaining > 0L && length(ok) > 0L) {
    final <- vapply(runs[ok], function(r) last(r$loglik), numeric(1))
    kept <- ok[order(-final)][seq_len(min(control$keep, length(ok)))]
    go_on <- sort(kept[!vapply(runs[kept], function(r) r$converged, logical(1))])
    models <- lapply(runs[go_on], function(r) r$model)
    more <- if (verbose || as_jobs) {
      # One run per start, so that its progress lines carry its own number; the iterations
      # go on from the short run's.
      run_jobs(seq_along(go_on), start_run, models = models, numbers = go_on, trees = trees,
               settings = settings, max_iter = remaining, first_iteration = short)
    } else if (length(go_on) > 0L) {
      native_fit(models, trees, settings, remaining, progress = bar$at(short))
    }
    for (j in seq_along(go_on)) runs[[go_on[j]]] <- join_runs(runs[[go_on[j]]], more[[j]])
  }
  bar$done()
  runs
}

# The run of start numbers[j] from models[j] alone, as it runs among the other starts (a start's
# run does not depend on theirs), for max_iter iterations after first_iteration.
start_run <- function(j, models, numbers, trees, settings, max_iter, first_iteration) {
  if (settings$verbose && first_iteration > 0L) {
    cat(sprintf("start %d continues after iteration %d\n", numbers[j], first_iteration))
  }
  native_fit(models[j], trees, settings, max_iter, first_start = numbers[j],
             first_iteration = first_iteration)[[1]]
}

join_runs <- function(first, second) {
  second$loglik <- c(first$loglik, second$loglik[-1L])
  second$iterations <- first$iterations + second$iterations
  second
}

# A cli progress bar over the iterations of the fit (none for total = 0), shown by cli only
# when the fit takes a while. `envir` is the frame that owns the bar: cli removes it when that
# frame exits. The bar is made at the first update after half of cli's delay, with the rest of
# the delay: loading cli and making a bar cost more than all the iterations of a short fit,
# which would never show it.
progress_bar <- function(total, envir) {
  if (total == 0L) return(list(at = function(offset) NULL, done = function() invisible()))
  delay <- getOption("cli.progress_show_after", 2)
  started <- proc.time()[["elapsed"]]
  id <- NULL
  unavailable <- FALSE
  made <- function() {
    if (!is.null(id)) return(TRUE)
    waited <- proc.time()[["elapsed"]] - started
    if (unavailable || waited < delay / 2) return(FALSE)
    if (!requireNamespace("cli", quietly = TRUE)) {
      unavailable <<- TRUE
      return(FALSE)
    }
    old <- options(cli.progress_show_after = max(0, delay - waited))
    on.exit(options(old))
    id <<- cli::cli_progress_bar(
      total = total, clear = TRUE, auto_terminate = FALSE, .envir = envir,
      format = "EM iteration {cli::pb_current} (at most {cli::pb_total}) | {cli::pb_elapsed}"
    )
    TRUE
  }
  list(
    at = function(offset) {
      function(iteration, max_iter) {
        # The last call of a run comes after its final E-step, one past its M-steps.
        if (made()) {
          cli::cli_progress_update(id = id, set = min(offset + iteration, total), .envir = envir)
        }
        invisible()
      }
    },
    done = function() {
      if (!is.null(id)) cli::cli_progress_done(id = id, .envir = envir)
      invisible()
    }
  )
}

last <- function(x) x[length(x)]

# The states of a model numbered in a fixed order, that of their emissions (see the
# order_keys of the families).
relabel_states <- function(model) {
  keys <- family_of(model)$order_keys(model)
  perm <- do.call(order, unname(keys))
  permute_states(model, perm)
}

# The model with state j of the result being state perm[j] of `model`.
permute_states <- function(model, perm) {
  K <- model$K
  if (identical(perm, seq_len(K))) return(model)
  pairs <- as.vector(t(outer((perm - 1L) * K, perm, `+`)))
  args <- list(init = unname(model$init[perm]), trans_seq = model$trans_seq[perm, perm],
               trans_div = model$trans_div[perm, pairs])
  permute_coefficients(do.call(hmt_model, c(args, family_of(model)$permute(model, perm))), model,
                       perm, pairs)
}

# Free parameters: every probability row loses one entry to its sum; an exchangeable division
# is a distribution over unordered pairs, an independent one a distribution over one daughter;
# the emissions count as their family says, from their size (D or M). A transition block that
# no node of the data informs (`informed`, from informed_blocks()) is not estimated and not
# counted.
count_parameters <- function(K, type, size, division, covariance, informed, groups = 1L,
                             shared = group_blocks, held = NULL, covariates = c(1L, 1L)) {
  logits <- covariate_parameter_count(K, division, covariates)
  blocks <- c(init = K - 1,
              sequential = if (informed[["sequential"]]) logits[["sequential"]] else 0,
              division = if (informed[["division"]]) logits[["division"]] else 0,
              emission = family_named(type)$count(K, size, covariance))
  blocks <- unheld_parameters(blocks, K, division, held)
  # A block the groups share is counted once, any other once per group.
  as.integer(sum(blocks * ifelse(names(blocks) %in% shared, 1, groups)))
}

not_converged_condition <- function(fit) {
  ll <- fit$loglik
  n <- length(ll)
  change <- abs(ll[n] - ll[n - 1L]) / abs(ll[n - 1L])
  message <- sprintf(paste("EM did not converge in %d iteration%s: the last relative change of",
                           "the log-likelihood was %.3g, above tol = %g; raise 'max_iter' in",
                           "hmt_control()"), fit$iterations,
                     if (fit$iterations == 1L) "" else "s", change, fit$control$tol)
  structure(class = c("quillon_not_converged", "warning", "condition"),
            list(message = message, call = NULL, iterations = fit$iterations,
                 change = change))
}

start_dropped_warning <- function(dropped, why, n_starts) {
  message <- sprintf("%d of %d starts broke down and %s dropped: %s", length(dropped),
                     n_starts, if (length(dropped) == 1L) "was" else "were",
                     start_reasons(dropped, why))
  structure(class = c("quillon_start_dropped", "warning", "condition"),
            list(message = message, call = NULL, starts = dropped, reasons = why))
}

breakdown_error <- function(dropped, why, n_starts) {
  message <- if (n_starts == 1L) {
    sprintf("training broke down: %s; try another start or fewer states", why)
  } else {
    sprintf("training broke down: every start did (%s); try other starts or fewer states",
            start_reasons(dropped, why))
  }
  structure(class = c("quillon_training_breakdown", "quillon_start_dropped", "error",
                      "condition"),
            list(message = message, call = NULL, starts = dropped, reasons = why))
}

start_reasons <- function(dropped, why) {
  shown <- utils::head(seq_along(dropped), 5L)
  text <- paste(sprintf("start %d: %s", dropped[shown], why[shown]), collapse = "; ")
  if (length(dropped) > 5L) text <- paste0(text, "; ...")
  text
}

check_K <- function(K) {
  if (length(K) != 1L || !is.numeric(K) || !is.finite(K) || K != round(K) || K < 2 ||
      K > .Machine$integer.max) {
    stop("'K' must be a whole number of at least 2 (the number of hidden states)", call. = FALSE)
  }
}

# The emission type, allowing an abbreviation as match.arg() does.
check_type <- function(type) {
  if (is.character(type) && length(type) == 1L && type %in% setdiff(part_family_names(),
                                                                     type_choices())) {
    stop(sprintf(paste("'type' is the kind of model (%s); for %s measurements give 'family',",
                       "e.g. family = c(count = \"%s\")"),
                 paste0("\"", type_choices(), "\"", collapse = ", "), type, type), call. = FALSE)
  }
  check_choice(type, "type", type_choices())
}

# One of the choices, the first when the argument is left at its default; abbreviations are
# accepted as match.arg() does.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1])
  pick <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(pick)) {
    stop(sprintf("'%s' must be %s", name,
                 paste0("\"", choices, "\"", collapse = if (length(choices) == 2L) " or " else
                   ", ")), call. = FALSE)
  }
  choices[pick]
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  }
}

check_seed <- function(seed) {
  if (!is.null(seed)) with_seed(seed, NULL)
  invisible()
}

# The lineage a fit runs on, holding exactly the measurements the model reads: those named by
# `measurements`, else those of a Gaussian `start`, else the default choice of hmt_lineage().
# `ids` are the id column arguments, `given` says which of them the caller gave.
fit_lineage <- function(data, start, ids, given, measurements, named = NULL) {
  check_measurement_names(measurements)
  # Data of several experiments by name: their trees are kept apart, and their names are the
  # groups of their trees.
  if (is.list(data) && !is.data.frame(data) && !inherits(data, "hmt_lineage") &&
      !is.null(names(data))) {
    return(combine_lineages(lapply(data, fit_lineage, start = start, ids = ids, given = given,
                                   measurements = measurements, named = named)))
  }
  start_names <- if (!is.null(start)) family_of(start)$measurements(start)
  if (!is.null(measurements) && !is.null(start_names) && !setequal(measurements, start_names)) {
    stop(sprintf("'measurements' (%s) are not the measurements of 'start' (%s)",
                 paste(measurements, collapse = ", "), paste(start_names, collapse = ", ")),
         call. = FALSE)
  }
  if (!inherits(data, "hmt_lineage")) check_family_columns(data, named)
  from_start <- is.null(measurements) && !is.null(start_names)
  wanted <- if (from_start) start_names else measurements
  # Columns that `family` names (a factor, say) are measurements too.
  if (!is.null(wanted)) wanted <- union(wanted, named)
  who <- if (from_start) "'start' does not fit the data" else "'measurements'"
  if (inherits(data, "hmt_lineage")) {
    lineage <- reuse_lineage(data, ids[given], NULL)
    return(if (is.null(wanted)) lineage else select_measurements(lineage, wanted, who))
  }
  if (from_start) {
    first <- if (is.data.frame(data)) data else if (is.list(data) && length(data) > 0L) data[[1]]
    absent <- if (is.data.frame(first)) setdiff(wanted, names(first)) else character(0)
    if (length(absent) > 0L) {
      stop(sprintf("%s: its measurement '%s' is not a column of 'data' (its columns: %s)", who,
                   absent[1], paste(names(first), collapse = ", ")), call. = FALSE)
    }
  }
  make_lineage(data, ids$tree, ids$node, ids$parent, wanted, tree_required = given[1],
               also = named)
}

# Nodes with at least one measurement: those the emission densities score.
scored_nodes <- function(lineage) {
  as.integer(sum(vapply(unclass(lineage)$trees, function(t) {
    if (anyNA(t$obs)) sum(rowSums(!is.na(t$obs)) > 0L) else nrow(t$obs)
  }, numeric(1))))
}

# Data a model of K states and this type can be fitted to: measurements with observed values.
check_fit_data <- function(lineage, K, type) {
  meas <- lineage$measurements
  if (length(meas) == 0L) {
    stop(paste("the data have no measurement column (by default every numeric column other",
               "than the ids and bookkeeping columns such as frame, time, track and state;",
               "name others, such as a factor of symbols, with 'measurements')"), call. = FALSE)
  }
  family_named(type)$check_data(lineage)
  nodes <- sum(vapply(lineage$trees, function(t) length(t$nodes), 0L))
  if (K > nodes) {
    stop(sprintf("'K' (%d) is more than the number of nodes (%d)", K, nodes), call. = FALSE)
  }
  seen <- Reduce(`+`, lapply(unclass(lineage)$trees, function(t) {
    if (anyNA(t$obs)) colSums(!is.na(t$obs)) else rep(nrow(t$obs), ncol(t$obs))
  }))
  if (any(seen == 0)) {
    stop(sprintf("measurement '%s' has no observed value (every value is missing)",
                 meas[which(seen == 0)[1]]), call. = FALSE)
  }
  invisible()
}

# More scored nodes than free parameters, and a warning when the parameters are more than a
# tenth of them.
check_parameter_count <- function(lineage, K, type, division, covariance, start, groups = 0L,
                                  shared = group_blocks, held = NULL) {
  family <- family_named(type)
  informed <- informed_blocks(lineage)
  df <- count_parameters(K, type, family$data_size(lineage, start), division, covariance,
                         informed, max(1L, groups), shared, held)
  scored <- scored_nodes(lineage)
  if (df > scored) {
    # Without divisions the division model adds no parameters.
    choices <- c(if (informed[["division"]]) "'division'", if (family$covariance) "'covariance'")
    stop(sprintf(paste("the model has %d free parameters but the data have only %d scored",
                       "node%s (nodes with a measurement); fit fewer states%s"), df, scored,
                 if (scored == 1L) "" else "s",
                 if (length(choices) == 0L) "" else
                   sprintf(" or a model with fewer parameters (see %s)",
                           paste(choices, collapse = " and "))), call. = FALSE)
  }
  if (df > scored / 10) warning(many_parameters_condition(df, scored))
  invisible()
}

many_parameters_condition <- function(df, scored) {
  message <- sprintf(paste("the model has %d free parameters for %d scored nodes (more than a",
                           "tenth of them): its estimates may be poor and its BIC unreliable"),
                     df, scored)
  structure(class = c("quillon_many_parameters", "warning", "condition"),
            list(message = message, call = NULL, df = df, nodes = scored))
}

check_start <- function(start, K, type) {
  # The class alone does not make a model: an edited one is checked as hmt_model() would.
  parts <- tryCatch(
    c(unclass(start)[intersect(c("init", "trans_seq", "trans_div"), names(start))],
      start_family(start$type)$as_arguments(start)),
    error = function(e) stop("'start' is not a valid model: ", conditionMessage(e), call. = FALSE))
  rebuilt <- tryCatch(do.call(hmt_model, parts), error = function(e) {
    stop("'start' is not a valid model: ", conditionMessage(e), call. = FALSE)
  })
  if (!identical(start$type, rebuilt$type) || !identical(start$K, rebuilt$K) ||
      !identical(start$D, rebuilt$D) || !identical(start$M, rebuilt$M)) {
    stop("'start' is not a valid model: its type or sizes do not match its parameters",
         call. = FALSE)
  }
  if (start$K != K) {
    stop(sprintf("'start' has %d states but 'K' is %d", start$K, K), call. = FALSE)
  }
  if (start$type != type) {
    stop(sprintf("'start' is a %s model but 'type' is \"%s\"", start$type, type), call. = FALSE)
  }
}

# The start model must read the data as the trainer will: its measurement columns, and every
# symbol of the data.
check_start_data <- function(start, lineage) {
  tryCatch(native_trees(start, lineage, seq_along(lineage$trees)), error = function(e) {
    stop("'start' does not fit the data: ", conditionMessage(e), call. = FALSE)
  })
  invisible()
}
