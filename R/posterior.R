#' Posterior state probabilities of every node
#'
#' Runs one pass of sum-product message passing with the model's
#' parameters and returns, for every node, the probability of each hidden
#' state given all the measurements of its tree, together with every tree's
#' log-likelihood. The total of the per-tree log-likelihoods is the value the
#' trainer reports for the same parameters.
#'
#' Trees that cannot be scored (a single node, or a root that divides at
#' once) get `NA` probabilities and an `NA` log-likelihood. A tree to which
#' the model gives zero likelihood in double precision (some measurement is
#' impossible in every state) gets `NaN` probabilities and log-likelihood,
#' with a warning naming it.
#'
#' @inheritParams hmt_decode
#' @return A data frame with one row per node: `tree`, `node` (the user's
#'   ids) and one probability column per state. Its attribute `"loglik"`
#'   holds the natural log-likelihood of every tree, named by tree id.
#' @seealso [hmt_decode()] for the single most probable assignment
#' @examples
#' \dontshow{threads <- hmt_threads(); hmt_threads(min(threads, 2))}
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' fit <- hmt_fit(cells, K = 3, seed = 1)
#' post <- hmt_posterior(fit)
#' head(post)
#' sum(attr(post, "loglik"), na.rm = TRUE)
#' logLik(fit)
#' \dontshow{hmt_threads(threads)}
#' @export
hmt_posterior <- function(object, data = NULL, ...) {
  target <- model_and_data(object, data, ...)
  res <- native_posterior(target$model, target$lineage)
  zero <- intersect(usable_tree_indices(target$lineage), which(!is.finite(res$loglik)))
  if (length(zero) > 0L) {
    warning(sprintf(paste("the model gives %s zero likelihood (in double precision): some",
                          "measurement is impossible in every state, so the probabilities of",
                          "%s are NaN"),
                    paste0("tree '", utils::head(names(res$loglik)[zero], 5L), "'",
                           collapse = ", "),
                    if (length(zero) == 1L) "that tree" else "those trees"), call. = FALSE)
  }
  prob <- res$prob
  attr(prob, "loglik") <- res$loglik
  prob
}
