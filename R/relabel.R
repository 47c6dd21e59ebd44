#' Renumber the states of a model or a fit
#'
#' Puts the states of a model, or of a fitted model, in another order:
#' state `j` of the result is state `order[j]` of `x`. Every parameter
#' follows: the root distribution, the rows and columns of the sequential
#' transitions, the rows of the division transitions and their columns of
#' daughter pairs (`(a, b)` becomes the pair of the new numbers of `a` and
#' `b`), and the means and covariances or the emission rows. The model is
#' the same model under other names, so its likelihood does not change;
#' decoded states and posterior columns follow the new numbers.
#' `hmt_relabel(hmt_relabel(x, order), order(order))` gives `x` back.
#'
#' [hmt_fit()] numbers its states by the mean of the first measurement;
#' `hmt_relabel()` gives them another order, such as that of another
#' measurement or that of a biological naming (`G1`, `S`, `G2` ...) of the
#' states.
#'
#' With `reference` (another model or fit of the same kind, such as the fit
#' of another condition), the states are put in the order that matches
#' them to the reference's: the assignment with the least total distance
#' between their emissions (Gaussian: the means, each measurement in units
#' of its standard deviation over the data of the fit; discrete: the symbol
#' probabilities), the matching [hmt_bootstrap()] makes between refits.
#'
#' @param x an [hmt_model()] or an `hmt_fit` from [hmt_fit()].
#' @param order a permutation of `1:K`: the old number of every new state.
#' @param reference instead of `order`, an [hmt_model()] or `hmt_fit` whose
#'   states those of `x` are matched to; one of `x` and `reference` must be a
#'   fit (its data give the units of the match).
#' @return `x` with its states renumbered: an `hmt_model`, or an `hmt_fit`
#'   whose `model` is renumbered (its log-likelihoods, data and settings
#'   are those of `x`; its `call` still makes the fit in the old numbers).
#' @seealso [hmt_fit()], [hmt_model()]
#' @examples
#' m <- hmt_model(
#'   init = c(0.7, 0.3),
#'   trans_seq = matrix(c(0.9, 0.1, 0.2, 0.8), 2, byrow = TRUE),
#'   trans_div = matrix(c(0.7, 0.1, 0.1, 0.1,
#'                        0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
#'   mu = c(0, 3), sigma = c(1, 2)
#' )
#' swapped <- hmt_relabel(m, c(2, 1))
#' swapped$mu
#' swapped$trans_div
#' @export
hmt_relabel <- function(x, order, reference = NULL) {
  if (inherits(x, "hmt_fit")) {
    model <- x$model
    if (!is.null(reference)) refuse_groups(x, "hmt_relabel(reference = )")
  } else if (inherits(x, "hmt_model")) {
    model <- x
  } else {
    stop("'x' must be an hmt_model or an hmt_fit", call. = FALSE)
  }
  K <- lead_model(model)$K
  if (!is.null(reference)) {
    if (!missing(order)) stop("give either 'order' or 'reference', not both", call. = FALSE)
    order <- reference_order(x, model, reference)
  }
  if (missing(order)) stop("give 'order' or 'reference'", call. = FALSE)
  if (!is.numeric(order) || length(order) != K || anyNA(order) || any(order != round(order)) ||
      !setequal(order, seq_len(K))) {
    stop(sprintf("'order' must be a permutation of 1:%d (the old number of every new state)",
                 K), call. = FALSE)
  }
  renumbered <- if (is_grouped(model)) {
    structure(lapply(model, permute_states, perm = as.integer(order)), class = "hmt_groups")
  } else {
    permute_states(model, as.integer(order))
  }
  if (!inherits(x, "hmt_fit")) return(renumbered)
  x$model <- renumbered
  x
}

# The order of the states of `model` (of `x`) that matches them to those of `reference`.
reference_order <- function(x, model, reference) {
  target <- if (inherits(reference, "hmt_fit")) reference$model else reference
  if (!inherits(target, "hmt_model")) {
    stop("'reference' must be an hmt_model or an hmt_fit", call. = FALSE)
  }
  family <- family_of(model)
  if (!identical(target$type, model$type) || target$K != model$K ||
      !identical(family$measurements(target), family$measurements(model)) ||
      !identical(target[[family$size]], model[[family$size]])) {
    stop(sprintf(paste("'reference' is not a model of the same kind as 'x' (its type, number of",
                       "states or measurements differ)")), call. = FALSE)
  }
  fit <- if (inherits(x, "hmt_fit")) x else if (inherits(reference, "hmt_fit")) reference else
    stop("one of 'x' and 'reference' must be an hmt_fit, whose data give the units of the match",
         call. = FALSE)
  align_states(target, model, state_match_scale(fit))
}
