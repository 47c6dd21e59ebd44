#' Native entry points of quillon
#'
#' The compiled library is reached through three low-level `.Call` entry
#' points, found under their plain names: `.Call("RWrapperBM", ...,
#' PACKAGE = "quillon")` and likewise for `"RWrapperMS"` and
#' `"RWrapperPosterior"`, and through the interface entry points
#' `"quillon_fit"`, `"quillon_posterior"` and `"quillon_decode"`. They are
#' meant for the package's own R functions; users call [hmt_fit()],
#' [hmt_decode()] and [hmt_posterior()] instead. The low-level entry points
#' keep their original behaviour, results and texts, limits included (single
#' precision in decoding, trees they refuse or skip); the R functions use
#' only the interface entry points: [hmt_fit()] trains through
#' `quillon_fit`, whose EM is exact (see its help for why it does not use
#' `RWrapperBM`), and [hmt_posterior()] and [hmt_decode()] go through
#' `quillon_posterior` and `quillon_decode`, which take every tree shape and
#' missing measurements and decode in double precision.
#'
#' @section Model arguments:
#' Sizes: `K` hidden states (at least 2), `C` = `K * K` division columns, `D`
#' observation components, `M` symbols, `N` nodes of one tree, `T` trees.
#' Counts are single whole numbers, given as integers or as doubles holding
#' whole numbers. Matrices are numeric (double or integer) in R's own
#' column-major layout; a `dim` attribute, when present, must match the sizes.
#' \describe{
#'   \item{initProb}{`K x K`; row 1 is the root-state distribution, the other
#'     rows are carried along unread.}
#'   \item{transMatSeq}{`K x K`, row = parent state, column = child state.}
#'   \item{transMatDiv}{`K x C`, row = parent state, column `(a - 1) * K + b`
#'     = first child (the smaller node id) in state `a`, second in state `b`.}
#'   \item{emission}{`K x M` emission table, row = state, column = symbol;
#'     checked for its shape in both modes, read in discrete mode only.}
#'   \item{sigma}{`D x D x K` array, slice `s` the covariance of state `s`
#'     (symmetric); `numeric(0)` with `D = 0` in discrete mode.}
#'   \item{mu}{`D x K`, column `s` the mean of state `s`; read in continuous
#'     mode only.}
#'   \item{pairMarginalIndex}{`K x K` whole numbers; row `r` holds the pair
#'     indices `(r - 1) * K + 1, ..., r * K` in any order.}
#'   \item{pairPermutation}{`C` whole numbers; element `(a - 1) * K + b` is
#'     `(b - 1) * K + a`, the same pair with the two children swapped.}
#'   \item{pairTable}{(training) `C x 2` matrix with a `dim` attribute; row
#'     `(a - 1) * K + b` is `c(a, b)`.}
#' }
#' Each tree has node ids `1..n`, each once, with the root (id 1) listed first
#' and its parent given as `0` or `NA`; every other node's parent is listed
#' before it and has a smaller id. Ids may be integers or doubles holding
#' whole numbers.
#'
#' @section Decoding, `RWrapperMS` (17 arguments):
#' `initProb, transMatSeq, transMatDiv, emission, observations, nodeIds,
#' parentIds, mode, K, C, N, D, sigma, mu, pairMarginalIndex,
#' pairPermutation, M`. `observations` is a `D x N` matrix with a `dim`
#' attribute (column `u` = node `u`; `NA` is allowed and leaves that component
#' and the following ones out of the node's density, infinite values are not)
#' in mode `"c"`, or `N` symbol codes from `1` to `M` in mode `"d"`. Each
#' Gaussian likelihood is stored in single precision before decoding.
#' Returns `list(maxPath, strainParents, dims)` of plain double vectors:
#' `maxPath` holds one row `(node id, state counted from 1, strain, parent's
#' strain)` per node, row after row, in the order of the decoding walk (from
#' each leaf up); `strainParents` one row `(parent strain, new strain)` per
#' daughter of a division; `dims` = `c(number of pairs, 2)`.
#'
#' @section Training, `RWrapperBM` (18 arguments):
#' `initProb, transMatSeq, transMatDiv, emission, observations, nodeIds,
#' parentIds, pairMarginalIndex, pairPermutation, mode, pairTable, K, C, T, D,
#' M, sigma, mu`. `observations`, `nodeIds` and `parentIds` are lists of `T`
#' elements, one per tree; observations are a `D x n` matrix with a `dim`
#' attribute and no `NA` (mode `"c"`) or `n` symbol codes `1..M` (any other
#' mode letter). Runs Baum-Welch until the relative change of the
#' log-likelihood falls below `1e-4` or 32 E-steps have run, printing
#' `"Log-Likelihood: %d"` after every M-step. Returns the flat double vectors
#' `transMatSeq` (`K * K`, row after row), `transMatDiv` (`K * C`, row after
#' row), `initProb` (`K` values), `loglik` (one total per E-step), then in
#' mode `"c"` `mu` (`D x K`, row after row) and `sigma` (`K` slices of
#' `D x D`, one after the other: `array(sigma, c(D, D, K))`), or otherwise
#' `emission` (`K` rows of largest observed code + 1 columns, row after row;
#' the last column is zero). The returned parameters are those of the last
#' E-step.
#'
#' @section Posteriors, `RWrapperPosterior` (the 18 arguments of training):
#' Runs one E-step with the given parameters and no re-estimation. Returns
#' `list(posterior, loglik, total)`: `posterior` a list of `T` elements, each
#' an `n x K` matrix (with `dim`; row `u` = node `u`, column = state) of node
#' state probabilities, or `NULL` for a tree that training skips; `loglik` the
#' natural log-likelihood of every tree (`NaN` when skipped); `total` their
#' sum over the scored trees, equal to `loglik[1]` of `RWrapperBM` for the
#' same arguments.
#'
#' @section Exact EM, `quillon_fit` (3 arguments):
#' `starts, trees, control`. `starts` is a non-empty list of models, each a
#' list with `init` (K values), `trans_seq` (`K x K`), `trans_div` (`K x C`,
#' column `(a - 1) * K + b` = first daughter `a`, second `b`) and either `mu`
#' (`K x D`, row = state) and `sigma` (`D x D x K`) or `emission` (`K x M`);
#' other fields are ignored. `trees` is `list(parent, obs)` of per-tree
#' lists: `parent[[t]][i]` the parent of node `i` (0 for the root, node 1;
#' every parent before its children, at most two children, the smaller index
#' being the first daughter; every tree shape is scored), `obs[[t]]` a
#' `D x n` matrix or `n` symbol codes `1..M`; with `trees$columns` (a
#' Gaussian model, `D` column numbers), `obs[[t]]` is an `n`-row matrix
#' whose columns `columns` hold the `D` measurements. Every start runs on these trees,
#' unless `control$trees_per_start` is `TRUE`: `trees` is then an unnamed list
#' of one such `list(parent, obs)` per start, `trees[[i]]` the data of start
#' `i` (each set with its own trees, node counts and missing values, but the
#' `D` or `M` of the models), and every start's result is the one it gets
#' when fitted alone on its set; the (start, tree) pairs of all sets are
#' shared out among the threads. `control` is a list of `type`
#' (`"gaussian"` or `"discrete"`), `division` (`"exchangeable"`,
#' `"ordered"`, `"independent"`), `covariance` (`"full"`, `"diagonal"`,
#' `"tied"`), `tol`, `max_iter` (M-steps allowed), `ridge`, `verbose`,
#' `first_start` (the number of the first start in the progress lines),
#' `first_iteration` (the number of the first iteration in them, for a start
#' that continues an earlier run), `trees_per_start` (`TRUE` or `FALSE`, the
#' default, as above) and `progress` (`NULL` or a function of the
#' iteration and `max_iter`, called between iterations). Every start runs its
#' own EM, stopping as converged at a relative change of the log-likelihood of
#' at most `tol`, or after `max_iter` M-steps. Returns one list per start:
#' `model` (the model of the last E-step, in the layout of the start), `loglik`
#' (one total per E-step), `converged`, `iterations`, `status` (`"ok"`, or why
#' the start stopped: `"empty_state"`, `"singular"`, `"impossible"`), `message`
#' and `tree_loglik`. Observations may hold `NA` for missing components or
#' symbols: a node is scored by its observed components, and EM is exact.
#'
#' @section Posteriors and decoding, `quillon_posterior` and `quillon_decode` (3 arguments):
#' `model, trees, control`: one model in the layout of a start of
#' `quillon_fit`, the trees as there, and `control = list(type)`.
#' `quillon_posterior` returns `list(posterior, loglik, total)`: per tree an
#' `n x K` matrix of node state probabilities (row = node index), the
#' log-likelihood of every tree and their sum. `quillon_decode` returns one
#' `n x 3` integer matrix per tree, by node index: the decoded state
#' (counted from 1), the node's segment (the unbranched run of nodes between
#' divisions; 0 for the root's, every daughter opens the next in node order)
#' and its parent's segment (the root's own for the root). Every tree shape
#' is taken, likelihoods are kept in log space in double precision, and ties
#' go to the lowest state. With `trees$rows`, a list of one integer vector per
#' tree giving every node's row (each of `1..N` once over all `N` nodes), the
#' results come as columns over all nodes in those rows instead:
#' `posterior` a list of `K` probability columns, and `quillon_decode`
#' `list(state, segment, parent_segment)`. With `trees$rank_rows = TRUE` the
#' rows may be any distinct positive numbers (the rows of the data that a
#' lineage of some of its trees keeps), and their ranks are used.
#'
#' @section Checks and decisions:
#' Every argument is checked before anything is computed; a violation is an R
#' error that names the entry point, the argument's position and meaning (and
#' the tree, for the per-tree lists) and what is wrong. Checked are: the type
#' (numeric where numbers are read, a single string for the mode, lists for the
#' per-tree arguments), lengths and `dim` against the sizes passed, `NA`,
#' `NaN` and infinite values in the parameters that are used (probabilities
#' must also not be negative), symmetric covariance slices, whole numbers
#' wherever whole numbers are read, symbol codes within `1..M`, the form of the
#' three pair tables, and the node and parent ids of every tree.
#' \itemize{
#'   \item `K = 1` is an error: one hidden state cannot be decoded.
#'   \item Decoding takes only the mode letters `"c"` and `"d"`; training
#'     treats every letter other than `"c"` as discrete.
#'   \item Decoding refuses a single-node tree, a root with other than one
#'     child and a node with three or more children. Training and posteriors
#'     accept such trees and skip them, as training always has; training with
#'     no usable tree at all is an error.
#'   \item A tree without divisions decodes with `strainParents` =
#'     `numeric(0)` and `dims` = `c(0, 2)`.
#'   \item `NA` or a fraction where whole numbers are read is an error.
#'   \item Numeric failures reach R with their fixed texts, such as
#'     `"Error in LU-Decomposition of covariance matrix.\n"` for a singular
#'     covariance or `"Ill-conditioned covariance matrix!\n"`; any other
#'     internal failure becomes an R error as well, after all native memory
#'     has been released.
#' }
#' @name quillon-entry-points
#' @keywords internal
NULL
