#' Fit a hidden Markov tree model to lineage trees
#'
#' Trains a hidden Markov tree model with `K` hidden states on one or more
#' lineage trees by Baum-Welch expectation maximisation. Every node of a tree
#' carries one hidden state; a node either continues its mother (sequential
#' transition) or is one of the two daughters of a division (division
#' transition to the pair of daughter states). Measurements are scored by a
#' multivariate normal density per state (`type = "gaussian"`) or by an
#' emission table over symbols (`type = "discrete"`).
#'
#' Without `start`, the first start is built from the data. Gaussian: the
#' state means are k-means centres of the pooled measurements (started along
#' their first principal component; states ordered by the mean of the first
#' measurement) and every state starts with the pooled within-cluster
#' covariance. Discrete: the symbol frequencies, tilted towards a different
#' range of symbols in every state. Both: a uniform root distribution, 0.9
#' to keep the state from one frame to the next, and 0.7 for both daughters
#' to take the mother's state. With `n_starts > 1`, every further start runs
#' k-means from randomly chosen nodes (Gaussian) or perturbs the symbol
#' frequencies at random (discrete). With `start` given, the further starts
#' perturb `start` instead: each probability row is mixed half and half with
#' a random probability vector, and the Gaussian means move onto the
#' measurements of randomly chosen nodes. The fit with the highest final
#' log-likelihood is kept. A start whose likelihood becomes undefined (a
#' state loses all its weight, or the start makes some measurement
#' impossible) or whose covariances can no longer be inverted is dropped;
#' when every start breaks down, the error says why. `seed` makes the random
#' starts reproducible; the caller's random number stream is left as it was.
#'
#' The trainer stops when the relative change of the log-likelihood between
#' two iterations falls below 1e-4, or after 31 re-estimation steps
#' (`converged` is `FALSE` then). The returned model is the one scored by
#' the last entry of the log-likelihood history. The Gaussian covariance
#' update adds 0.08 to every covariance entry and moves only 80 % of the
#' way to the new estimate, which keeps covariances invertible; the
#' log-likelihood therefore need not rise at every iteration.
#'
#' Trees that cannot be scored (a single node, or a root that divides at
#' once) are kept in the data but do not contribute to the likelihood; at
#' least one tree must be scorable. `nobs` counts the nodes of the scored
#' trees. The degrees of freedom count the free parameters: `K - 1` initial
#' probabilities, `K (K - 1)` sequential and `K (K^2 - 1)` division
#' transition probabilities, and `K D` means plus `K D (D + 1) / 2`
#' covariance entries (Gaussian) or `K (M - 1)` emission probabilities
#' (discrete, `M` symbols).
#'
#' @param data lineage trees: a data frame with one row per node, a list of
#'   such data frames, or an [hmt_lineage()] object.
#' @param K number of hidden states, at least 2. May be omitted when `start`
#'   is given.
#' @param type `"gaussian"` for numeric measurements, `"discrete"` for one
#'   column of symbols (whole numbers from 1, or a factor). Taken from
#'   `start` when omitted and `start` is given.
#' @param start an [hmt_model()] to start from, or `NULL` for the default
#'   start.
#' @param n_starts number of starts; the best fit is kept.
#' @param seed an integer seed for the random starts, or `NULL`.
#' @param verbose print the trainer's log-likelihood after every iteration.
#' @param tree,node,parent,measurements column names, passed to
#'   [hmt_lineage()] when `data` is not already a lineage.
#' @return An object of class `hmt_fit`: a list with `model` (the fitted
#'   [hmt_model()]), `loglik` (the log-likelihood after every iteration),
#'   `lineage` (the data), `shape` (`trees`, `nodes`, `D` or `M`), `K`,
#'   `type`, `df`, `nobs`, `call`, `converged`, `iterations` (number of
#'   re-estimation steps), `n_starts` and `start_logliks` (the final
#'   log-likelihood of every start; `NA` for a start that broke down). See
#'   [hmt_fit-methods] for `print`, `summary`, `coef`, `logLik`, `AIC`,
#'   `BIC`, `plot` and `predict`.
#' @seealso [hmt_decode()], [hmt_posterior()], [plot_lineage()],
#'   [hmt_simulate()]
#' @examples
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' fit <- hmt_fit(cells, K = 3, seed = 1)
#' fit
#' @export
hmt_fit <- function(data, K, type = c("gaussian", "discrete"), start = NULL, n_starts = 1,
                    seed = NULL, verbose = FALSE, tree = "tree", node = "node",
                    parent = "parent", measurements = NULL) {
  call <- match.call()
  if (!is.null(start) && !inherits(start, "hmt_model")) {
    stop("'start' must be an hmt_model (see hmt_model()) or NULL", call. = FALSE)
  }
  if (missing(K)) {
    if (is.null(start)) stop("'K', the number of hidden states, is missing", call. = FALSE)
    K <- start$K
  }
  check_K(K)
  K <- as.integer(K)
  type <- if (missing(type) && !is.null(start)) start$type else check_type(type)
  n_starts <- check_count(n_starts, "n_starts")
  check_flag(verbose, "verbose")
  if (!is.null(start)) check_start(start, K, type)

  lineage <- if (inherits(data, "hmt_lineage")) {
    data
  } else if (missing(tree)) {
    # Left at its default, the tree column may be absent: a data frame is then one tree.
    hmt_lineage(data, node = node, parent = parent, measurements = measurements)
  } else {
    hmt_lineage(data, tree = tree, node = node, parent = parent, measurements = measurements)
  }
  unusable <- check_fit_data(lineage, K, type)
  if (!is.null(start)) check_start_data(start, lineage)

  # Everything random in the fit, the extra starts' seeds included, follows `seed`.
  best <- with_seed(seed, run_starts(start, lineage, K, type, n_starts, verbose))
  ll <- best$loglik
  n_nodes <- vapply(lineage$trees, function(t) length(t$nodes), 0L)
  shape <- list(trees = length(lineage$trees), nodes = sum(n_nodes))
  if (type == "gaussian") shape$D <- best$model$D else shape$M <- best$model$M
  structure(list(model = best$model, loglik = ll, lineage = lineage, shape = shape, K = K,
                 type = type, df = count_parameters(K, type, best$model$D, best$model$M),
                 nobs = sum(n_nodes) - sum(n_nodes[unusable]), call = call,
                 converged = has_converged(ll), iterations = length(ll) - 1L,
                 n_starts = n_starts, start_logliks = best$start_logliks),
            class = "hmt_fit")
}

# Trains from every start and returns the run with the highest final log-likelihood, with the
# final log-likelihood of every start. A start whose likelihood becomes undefined is dropped;
# the fit fails only when every start does.
run_starts <- function(start, lineage, K, type, n_starts, verbose) {
  start_seeds <- sample.int(.Machine$integer.max, n_starts - 1L)
  best <- NULL
  breakdown <- NULL
  start_logliks <- rep(NA_real_, n_starts)
  for (s in seq_len(n_starts)) {
    model <- start_model(start, lineage, K, type, if (s > 1L) start_seeds[s - 1L])
    if (verbose && n_starts > 1L) cat(sprintf("start %d of %d\n", s, n_starts))
    run <- tryCatch(train_once(model, lineage, verbose),
                    quillon_training_breakdown = function(e) e)
    if (inherits(run, "quillon_training_breakdown")) {
      if (verbose) cat(conditionMessage(run), "\n")
      breakdown <- run
      next
    }
    start_logliks[s] <- run$loglik[length(run$loglik)]
    if (is.null(best) || start_logliks[s] > best$loglik[length(best$loglik)]) best <- run
  }
  if (is.null(best)) stop(breakdown)
  best$start_logliks <- start_logliks
  best
}

# Free parameters: every probability row loses one entry to its sum; a covariance matrix is
# symmetric.
count_parameters <- function(K, type, D, M) {
  transitions <- (K - 1L) + K * (K - 1L) + K * (K^2 - 1L)
  emission <- if (type == "gaussian") K * D + K * D * (D + 1L) / 2L else K * (M - 1L)
  as.integer(transitions + emission)
}

# The trainer's own stop rule: a relative change below 1e-4 between the last two totals.
has_converged <- function(loglik) {
  n <- length(loglik)
  if (n < 2L || !all(is.finite(loglik[n - 1:0]))) return(FALSE)
  change <- abs(loglik[n - 1L] - loglik[n]) / (abs(loglik[n - 1L]) + abs(loglik[n]) + 2.2204e-16)
  change < 1e-4
}

# The native trainer prints its progress on one line, which is ended when it is shown.
train_once <- function(model, lineage, verbose) {
  if (verbose) on.exit(cat("\n"))
  native_train(model, lineage, verbose = verbose)
}

# The model a start begins from: the user's start or the default one, as is for the first start
# (seed NULL); a random variant of it for the others.
start_model <- function(start, lineage, K, type, seed) {
  if (is.null(start)) return(default_start_model(lineage, K, type, seed = seed))
  if (is.null(seed)) start else with_seed(seed, perturb_model(start, lineage))
}

# A random variant of a starting model: probability rows half mixed with random rows, and
# Gaussian means moved onto the measurements of randomly chosen nodes.
perturb_model <- function(model, lineage) {
  mix <- function(p) {
    p <- as.matrix(p)
    noise <- matrix(stats::rgamma(length(p), shape = 1), nrow(p))
    out <- 0.5 * p + 0.5 * noise / rowSums(noise)
    dimnames(out) <- dimnames(p)
    out
  }
  init <- stats::setNames(as.vector(mix(matrix(model$init, 1L))), names(model$init))
  if (model$type == "gaussian") {
    # The model's measurements, in the model's order, which need not be the lineage's.
    columns <- model_columns(model, lineage)
    obs <- do.call(rbind, lapply(lineage$trees, function(t) t$obs[, columns, drop = FALSE]))
    mu <- obs[sample.int(nrow(obs), model$K, replace = nrow(obs) < model$K), , drop = FALSE]
    dimnames(mu) <- dimnames(model$mu)
    hmt_model(init, mix(model$trans_seq), mix(model$trans_div), mu = mu, sigma = model$sigma)
  } else {
    hmt_model(init, mix(model$trans_seq), mix(model$trans_div), emission = mix(model$emission))
  }
}

check_K <- function(K) {
  if (length(K) != 1L || !is.numeric(K) || !is.finite(K) || K != round(K) || K < 2 ||
      K > .Machine$integer.max) {
    stop("'K' must be a whole number of at least 2 (the number of hidden states)", call. = FALSE)
  }
}

# The emission type, allowing an abbreviation as match.arg() does.
check_type <- function(type) {
  types <- c("gaussian", "discrete")
  if (identical(type, types)) return("gaussian")
  pick <- if (is.character(type) && length(type) == 1L) pmatch(type, types) else NA
  if (is.na(pick)) stop("'type' must be \"gaussian\" or \"discrete\"", call. = FALSE)
  types[pick]
}

check_count <- function(x, name) {
  if (length(x) != 1L || !is.numeric(x) || !is.finite(x) || x != round(x) || x < 1 ||
      x > .Machine$integer.max) {
    stop(sprintf("'%s' must be a whole number of at least 1", name), call. = FALSE)
  }
  as.integer(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  }
}

# Data a model of K states and this type can be fitted to; returns the trees left out (those
# the trainer cannot score), after warning about them.
check_fit_data <- function(lineage, K, type) {
  if (length(lineage$measurements) == 0L) {
    stop(paste("the data have no measurement column (by default every numeric column other",
               "than the ids, state, frame and time; name others, such as a factor of",
               "symbols, with 'measurements')"), call. = FALSE)
  }
  if (type == "discrete") discrete_codes(lineage) else refuse_factors(lineage, lineage$measurements)
  unusable <- unusable_trees(lineage)
  if (length(unusable) == length(lineage)) {
    stop("no tree can be fitted: every tree is a single node or divides at its root",
         call. = FALSE)
  }
  if (length(unusable) > 0L) {
    warning(sprintf("%d tree%s left out of the fit (single node or dividing root): %s",
                    length(unusable), if (length(unusable) == 1L) "" else "s",
                    paste0("'", utils::head(names(unusable), 5L), "'", collapse = ", ")),
            call. = FALSE)
  }
  nodes <- sum(vapply(lineage$trees, function(t) length(t$nodes), 0L))
  if (K > nodes) {
    stop(sprintf("'K' (%d) is more than the number of nodes (%d)", K, nodes), call. = FALSE)
  }
  unusable
}

check_start <- function(start, K, type) {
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
