#' Decode the most probable hidden states of lineage trees
#'
#' Finds, for every tree, the joint assignment of hidden states with the
#' highest probability under the model (max-sum decoding), and reports it
#' node by node with the strain structure of the tree. A strain is an
#' unbranched run of nodes between divisions: the root's strain is 0 and
#' each daughter of a division opens a new strain.
#'
#' Every tree must have at least two nodes and its root must have exactly
#' one child; other trees are an error naming the tree.
#'
#' The decoder keeps every likelihood in single precision. When a node's
#' measurements are so far from every state (an outlier some 14 standard
#' deviations away) or its symbol so unlikely that its likelihood falls below
#' the smallest single-precision number in every state, every state path of
#' its tree scores zero and the states returned for that tree are arbitrary;
#' a warning names such trees and nodes.
#'
#' Discrete symbols are matched to the model's by name when both the data (a
#' factor) and the model (named emission columns) name them, and by value when
#' those names are whole numbers; otherwise symbol codes are used as they are.
#'
#' @param object an `hmt_fit` from [hmt_fit()] or an [hmt_model()].
#' @param data lineage data (a data frame, a list of data frames or an
#'   [hmt_lineage()]); `NULL` decodes the data of the fit.
#' @param ... column names (`tree`, `node`, `parent`, `measurements`) passed
#'   to [hmt_lineage()] when `data` is a data frame; for a fit they default
#'   to the names the fit was made with, and for a Gaussian model the
#'   measurements default to the model's measurement names (the column names
#'   of `mu`) when the data have those columns.
#' @return A data frame with one row per node: `tree` and `node` (the
#'   user's ids), `state` (the decoded state, 1 to K), `strain` and
#'   `parent_strain` (the strain of the node's mother; the root repeats its
#'   own).
#' @seealso [hmt_posterior()] for the probability of every state at every
#'   node, [plot_lineage()]
#' @examples
#' \dontshow{threads <- hmt_threads(); hmt_threads(min(threads, 2))}
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' fit <- hmt_fit(cells, K = 3, seed = 1)
#' states <- hmt_decode(fit)
#' head(states)
#' table(states$state)
#' \dontshow{hmt_threads(threads)}
#' @export
hmt_decode <- function(object, data = NULL, ...) {
  target <- model_and_data(object, data, ...)
  states <- native_decode(target$model, target$lineage)
  warn_unrankable(target$model, target$lineage)
  states
}

# The decoder keeps every likelihood in single precision. A node whose likelihood is below the
# smallest positive single-precision number in every state (an outlier some 14 standard
# deviations from every state, or a symbol no state emits) makes every state path of its tree
# score zero, and the path returned for that tree is arbitrary; this warns naming those trees.
warn_unrankable <- function(model, lineage) {
  input <- native_trees(model, lineage, seq_along(lineage))
  best <- best_log_emission(model, input$obs)
  tree_of <- rep(seq_along(input$obs), lengths(input$ids))
  lost <- which(best < -149 * log(2))
  lost <- lost[!duplicated(tree_of[lost])]
  if (length(lost) == 0L) {
    return(invisible())
  }
  trees <- unclass(lineage)$trees
  first <- lost - c(0L, cumsum(lengths(input$ids)))[tree_of[lost]]
  where <- vapply(seq_along(lost), function(j) {
    t <- trees[[tree_of[lost[j]]]]
    sprintf("node '%s' of tree '%s'", format_id(t$nodes[first[j]]), t$id)
  }, character(1))
  warning(sprintf(paste("the decoded states of %d tree%s are arbitrary: %s %s a likelihood",
                        "below single precision in every state (measurements far from every",
                        "state), so every state path of %s scores zero"),
                  length(lost), if (length(lost) == 1L) "" else "s",
                  paste(utils::head(where, 5L), collapse = ", "),
                  if (length(lost) == 1L) "has" else "have",
                  if (length(lost) == 1L) "that tree" else "those trees"), call. = FALSE)
}

# The largest log-likelihood over the states of every node, from the observations in the native
# form (per tree a D x n matrix, or the model's symbol codes).
best_log_emission <- function(model, obs) {
  if (model$type == "discrete") {
    return(log(apply(model$emission, 2L, max))[unlist(obs, use.names = FALSE)])
  }
  X <- do.call(cbind, obs)
  per_state <- lapply(seq_len(model$K), function(k) {
    R <- chol(model$sigma[, , k])
    z <- backsolve(R, X - model$mu[k, ], transpose = TRUE)
    -0.5 * (colSums(z^2) + model$D * log(2 * pi)) - sum(log(diag(R)))
  })
  do.call(pmax, per_state)
}

# The model of a fit or model object, and the lineage to apply it to: the given data, or the
# data of the fit. New data for a fit are read with the fit's column names unless others are
# given.
model_and_data <- function(object, data, ...) {
  columns <- list(...)
  if (inherits(object, "hmt_fit")) {
    model <- object$model
    if (is.null(data)) data <- object$lineage
    used <- c(object$lineage$columns, list(measurements = object$lineage$measurements))
    # The default tree column stays implicit: a data frame without one is then a single tree.
    if (identical(used$tree, "tree")) used$tree <- NULL
    columns <- c(columns, used[setdiff(names(used), names(columns))])
  } else if (inherits(object, "hmt_model")) {
    model <- object
    if (is.null(data)) stop("'data' are needed to apply an hmt_model", call. = FALSE)
    # Read the model's own measurements when the data have them, not every numeric column.
    first <- if (is.data.frame(data)) data else if (is.list(data) && length(data) > 0L) data[[1]]
    if (model$type == "gaussian" && !"measurements" %in% names(columns) &&
        is.data.frame(first) && all(colnames(model$mu) %in% names(first))) {
      columns$measurements <- colnames(model$mu)
    }
  } else {
    stop("'object' must be an hmt_fit (see hmt_fit()) or an hmt_model (see hmt_model())",
         call. = FALSE)
  }
  if (!inherits(data, "hmt_lineage")) data <- do.call(hmt_lineage, c(list(data), columns))
  list(model = model, lineage = data)
}
