#' A hidden Markov tree model
#'
#' Builds and checks the parameters of a hidden Markov tree with K hidden
#' states. The root cell draws its state from `init`; a node that continues
#' its parent moves from the parent's state i to state j with probability
#' `trans_seq[i, j]`; a division takes the mother's state i to the daughter
#' pair (a, b) with probability `trans_div[i, (a - 1) * K + b]`, a being the
#' state of the first daughter (see [hmt_pair_tables()]). Every node emits
#' its measurements from its state: a multivariate normal with mean
#' `mu[k, ]` and covariance `sigma[, , k]` (Gaussian model), a symbol
#' drawn from `emission[k, ]` (discrete model), or every measurement from
#' its own family (mixed model: `family` and `par`, with `mu` and `sigma`
#' for the Gaussian ones; see the section on measurement families of
#' [hmt_fit()]).
#'
#' Probabilities must be finite, non-negative and sum to 1 (to within 1e-6)
#' over each row; a row of zeros is also accepted in `trans_seq` and
#' `trans_div`, as training leaves it for a state that never makes that kind
#' of transition. Covariances must be symmetric and positive definite. A
#' model has at least 2 states. Measurement names (column names of `mu`) and
#' symbol names (column names of `emission`) must be distinct, as data are
#' matched to the model by them.
#'
#' @param init root state distribution, K values.
#' @param trans_seq K x K sequential transition matrix (row = parent state).
#' @param trans_div K x K^2 division transition matrix (row = mother state,
#'   column `(a - 1) * K + b` = first daughter a, second daughter b).
#' @param mu Gaussian model: K x D matrix of state means (row = state); a
#'   vector of K values for one measurement. Its column names name the
#'   measurements.
#' @param sigma Gaussian model: D x D x K array of state covariances; a
#'   single D x D matrix is shared by all states, and with one measurement a
#'   vector of K variances is accepted.
#' @param emission discrete model: K x M matrix of symbol probabilities (row
#'   = state, column = symbol code).
#' @param family mixed model: the family of every measurement that is not a
#'   column of `mu`, by name (`c(foci = "poisson")`); the columns of `mu`
#'   are Gaussian.
#' @param par mixed model: the parameters of every measurement `family`
#'   names, a list by measurement of its family's parameters, K values each
#'   (`list(foci = list(lambda = c(1, 5)))`); a categorical measurement
#'   gives `prob`, a K x M matrix whose column names are its symbols.
#' @return An object of class `hmt_model`: a list with `type` (`"gaussian"`,
#'   `"discrete"` or `"mixed"`), `K`, `D` or `M`, `init`, `trans_seq`,
#'   `trans_div`, and `mu` and `sigma`, `emission`, or `family` and `parts`
#'   (per family of measurements, their parameters), with states named
#'   `"1"` to `"K"`.
#' @examples
#' m <- hmt_model(
#'   init = c(0.5, 0.5),
#'   trans_seq = matrix(c(0.9, 0.1, 0.2, 0.8), 2, byrow = TRUE),
#'   trans_div = matrix(c(0.7, 0.1, 0.1, 0.1,
#'                        0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
#'   mu = c(0, 3), sigma = c(1, 1)
#' )
#' m
#' # Counts and areas of the same cells:
#' hmt_model(m$init, m$trans_seq, m$trans_div,
#'           family = c(foci = "poisson", area = "lognormal"),
#'           par = list(foci = list(lambda = c(1, 6)),
#'                      area = list(meanlog = c(2, 3), sdlog = c(0.3, 0.3))))
#' @export
hmt_model <- function(init, trans_seq, trans_div, mu = NULL, sigma = NULL, emission = NULL,
                      family = NULL, par = NULL) {
  families <- lapply(type_choices(), family_named)
  args <- list(mu = mu, sigma = sigma, emission = emission, family = family, par = par)
  given <- names(args)[!vapply(args, is.null, logical(1))]
  # A family is the model's when some argument that only it takes is given, and it takes every
  # argument given.
  own <- lapply(families, function(f) {
    setdiff(f$arguments, unlist(lapply(families, function(g) {
      if (identical(g$name, f$name)) NULL else g$arguments
    })))
  })
  keys <- lapply(seq_along(families), function(i) {
    if (length(own[[i]]) > 0L) own[[i]] else families[[i]]$arguments
  })
  claims <- vapply(seq_along(families), function(i) {
    any(keys[[i]] %in% given) && all(given %in% families[[i]]$arguments)
  }, logical(1))
  offers <- vapply(seq_along(families), function(i) {
    sprintf("%s (%s)", paste0("'", keys[[i]], "'", collapse = " and "), families[[i]]$title)
  }, character(1))
  if (length(given) == 0L) {
    stop(sprintf("give %s", paste(offers, collapse = " or ")), call. = FALSE)
  }
  if (sum(claims) != 1L) {
    stop(sprintf("give the arguments of one kind of model, not both: %s",
                 paste(offers, collapse = " or ")), call. = FALSE)
  }
  family <- families[[which(claims)]]
  if (!is.numeric(init)) stop("'init' must be numeric", call. = FALSE)
  init <- probability_rows(matrix(init, nrow = 1), "init", 1L, length(init), FALSE)
  K <- length(init)
  if (K < 2L) {
    stop("a model needs at least 2 hidden states ('init' has ", K, " value)", call. = FALSE)
  }
  states <- as.character(seq_len(K))
  init <- stats::setNames(as.numeric(init), states)
  trans_seq <- probability_rows(trans_seq, "trans_seq", K, K, TRUE)
  dimnames(trans_seq) <- list(states, states)
  trans_div <- probability_rows(trans_div, "trans_div", K, K * K, TRUE)
  dimnames(trans_div) <- list(states, pair_names(K))
  emissions <- family$build(args[family$arguments], K)
  # The size comes before the probabilities and the emission parameters after them, the
  # layout every model has had.
  model <- c(list(type = family$name, K = K), emissions[family$size],
             list(init = init, trans_seq = trans_seq, trans_div = trans_div),
             emissions[family$fields])
  structure(model, class = "hmt_model")
}

# A numeric matrix of the given shape (cols = NA: any) whose rows are probability
# distributions; with zero_rows a row of zeros passes too.
probability_rows <- function(x, name, rows, cols, zero_rows) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.numeric(x) || length(x) == 0L) {
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
  }
  if (is.null(dim(x)) && rows == 1L) x <- matrix(x, nrow = 1L)
  if (length(dim(x)) != 2L || nrow(x) != rows || (!is.na(cols) && ncol(x) != cols)) {
    want <- if (is.na(cols)) sprintf("%d rows", rows) else sprintf("%d x %d", rows, cols)
    have <- if (is.null(dim(x))) sprintf("a vector of %d", length(x)) else
      paste(dim(x), collapse = " x ")
    stop(sprintf("'%s' must be %s (one row per state), not %s", name, want, have), call. = FALSE)
  }
  if (any(!is.finite(x))) {
    stop(sprintf("'%s' has missing or infinite values", name), call. = FALSE)
  }
  if (any(x < 0)) {
    stop(sprintf("'%s' has negative probabilities", name), call. = FALSE)
  }
  sums <- rowSums(x)
  bad <- abs(sums - 1) > 1e-6 & !(zero_rows & sums == 0)
  if (any(bad)) {
    r <- which(bad)[1]
    where <- if (rows == 1L) "" else sprintf(" row %d", r)
    stop(sprintf("'%s'%s sums to %g; probabilities must sum to 1", name, where, sums[r]),
         call. = FALSE)
  }
  storage.mode(x) <- "double"
  x
}

# Data are matched to a model by these names, so each must be present and name one thing.
distinct_names <- function(names, what) {
  if (anyNA(names) || any(names == "")) {
    stop(sprintf("%s must not be missing or empty", what), call. = FALSE)
  }
  twice <- anyDuplicated(names)
  if (twice > 0L) {
    stop(sprintf("%s must be distinct; '%s' appears more than once", what, names[twice]),
         call. = FALSE)
  }
}

#' @export
print.hmt_model <- function(x, digits = 3, ...) {
  no_more_arguments(...)
  family <- family_of(x)
  cat(sprintf("<hmt_model> %s emissions, %d hidden states, %s\n", x$type, x$K,
              family$size_text(x)))
  cat("\nRoot state distribution:\n")
  print(round(x$init, digits))
  cat("\nSequential transitions (row = parent state):\n")
  print(round(x$trans_seq, digits))
  cat("\nDivision transitions (row = mother state, column = first:second daughter):\n")
  print(round(x$trans_div, digits))
  family$print_model(x, digits)
  invisible(x)
}
