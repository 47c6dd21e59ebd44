#' Posterior state probabilities of every node
#'
#' Runs one pass of sum-product message passing with the model's
#' parameters and returns, for every node, the probability of each hidden
#' state given all the measurements of its tree, together with every tree's
#' log-likelihood. The total of the per-tree log-likelihoods is the value
#' [hmt_fit()] reports for the same parameters. Every tree is scored,
#' whatever its shape, in log space (no likelihood underflows), and missing
#' measurements are left out of a node's likelihood.
#'
#' A tree holding a symbol that no state emits has zero likelihood: its
#' log-likelihood is `-Inf` and its probabilities are `NaN`, with a warning
#' naming it.
#'
#' @inheritParams hmt_decode
#' @param format `"wide"`: one row per node with one probability column per
#'   state; `"long"`: one row per node and state.
#' @return A data frame with the nodes in the order of the rows of `data`
#'   (or of the data of the fit). `"wide"`: `tree`, `node` (the user's ids)
#'   and the columns `p_1`, ..., `p_K` (the probability of each state).
#'   `"long"`: `tree`, `node`, `state` (1 to K) and `probability`, the
#'   states of a node on consecutive rows. Its attribute `"loglik"` holds the
#'   natural log-likelihood of every tree, named by tree id. Given a
#'   tracker's table (see [hmt_decode()]), that table with `p_1`, ..., `p_K`
#'   added, row for row, whatever `format`.
#' @seealso [hmt_decode()] for the single most probable assignment
#' @examples
#' \dontshow{threads <- hmt_threads(); hmt_threads(min(threads, 2))}
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' fit <- hmt_fit(cells, K = 3, measurements = c("size", "intensity"), seed = 1)
#' post <- hmt_posterior(fit)
#' head(post)
#' head(hmt_posterior(fit, format = "long"))
#' sum(attr(post, "loglik"))
#' logLik(fit)
#' \dontshow{hmt_threads(threads)}
#' @export
hmt_posterior <- function(object, data = NULL, format = c("wide", "long"), tree = NULL,
                          node = NULL, parent = NULL, measurements = NULL) {
  format <- check_choice(format, "format", c("wide", "long"))
  rows <- tracker_rows(object, data)
  if (!is.null(rows)) {
    own <- hmt_posterior(object, format = "wide")
    out <- join_rows(data, rows, own, state_columns(object$model))
    attr(out, "loglik") <- attr(own, "loglik")
    return(out)
  }
  target <- model_and_data(object, data, list(tree = tree, node = node, parent = parent,
                                              measurements = measurements))
  model <- target$model
  lineage <- target$lineage
  res <- native_posterior_columns(model, lineage)
  warn_impossible(model, lineage, "probabilities of %s are NaN")
  keys <- res$keys
  K <- lead_model(model)$K
  if (format == "wide") {
    out <- c(keys, stats::setNames(res$prob, state_columns(model)))
    out <- structure(out, class = "data.frame", row.names = .set_row_names(nrow(keys)))
  } else {
    out <- keys[rep(seq_len(nrow(keys)), each = K), , drop = FALSE]
    rownames(out) <- NULL
    out$state <- rep(seq_len(K), nrow(keys))
    out$probability <- as.vector(t(do.call(cbind, res$prob)))
  }
  attr(out, "loglik") <- res$loglik
  out
}

# Syntactic column names for the states' probabilities: p_1, ..., or p_<state name>.
state_columns <- function(model) {
  model <- lead_model(model)
  states <- names(model$init)
  if (is.null(states)) states <- as.character(seq_len(model$K))
  make.unique(make.names(paste0("p_", states)))
}
