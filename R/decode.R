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
#' @param object an `hmt_fit` from [hmt_fit()] or an [hmt_model()].
#' @param data lineage data (a data frame, a list of data frames or an
#'   [hmt_lineage()]); `NULL` decodes the data of the fit.
#' @param ... column names (`tree`, `node`, `parent`, `measurements`) passed
#'   to [hmt_lineage()] when `data` is a data frame; for a fit they default
#'   to the names the fit was made with.
#' @return A data frame with one row per node: `tree` and `node` (the
#'   user's ids), `state` (the decoded state, 1 to K), `strain` and
#'   `parent_strain` (the strain of the node's mother; the root repeats its
#'   own).
#' @seealso [hmt_posterior()] for the probability of every state at every
#'   node, [plot_lineage()]
#' @examples
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' fit <- hmt_fit(cells, K = 3, seed = 1)
#' states <- hmt_decode(fit)
#' head(states)
#' table(states$state)
#' @export
hmt_decode <- function(object, data = NULL, ...) {
  target <- model_and_data(object, data, ...)
  native_decode(target$model, target$lineage)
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
  } else {
    stop("'object' must be an hmt_fit (see hmt_fit()) or an hmt_model (see hmt_model())",
         call. = FALSE)
  }
  if (!inherits(data, "hmt_lineage")) data <- do.call(hmt_lineage, c(list(data), columns))
  list(model = model, lineage = data)
}
