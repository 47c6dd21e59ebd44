#' Pair tables of the division transitions for K hidden states
#'
#' A division sends a mother cell in state i to an ordered pair of daughter
#' states (a, b), a being the state of the daughter with the smaller internal
#' id. The pairs are numbered `(a - 1) * K + b`, which is also the column of
#' the pair in the division matrix `trans_div`. The native message passing
#' needs three lookup tables over this numbering, all 1-based:
#'
#' * `pairMarginalIndex`, K x K: row a lists the pairs whose first daughter
#'   is in state a, that is `(a - 1) * K + 1:K`. Summing a division message
#'   over a row gives the marginal of one daughter.
#' * `pairPermutation`, K^2 values: entry `(a - 1) * K + b` is
#'   `(b - 1) * K + a`, the same pair with the two daughters swapped.
#' * `pairTable`, K^2 x 2: row m holds the states (a, b) of pair m.
#'
#' The low-level entry points of [quillon-entry-points] take these tables
#' as arguments (the interface entry points that [hmt_fit()],
#' [hmt_decode()] and [hmt_posterior()] use build their own); users rarely
#' need them, except to read `trans_div` columns.
#'
#' @param K number of hidden states, a whole number of at least 1.
#' @return A list with the integer matrix `pairMarginalIndex`, the integer
#'   vector `pairPermutation` and the integer matrix `pairTable` (columns
#'   `first` and `second`).
#' @examples
#' tables <- hmt_pair_tables(2)
#' tables$pairTable
#' tables$pairPermutation
#' @export
hmt_pair_tables <- function(K) {
  K <- state_count(K)
  if (as.numeric(K)^2 > .Machine$integer.max) {
    stop(sprintf("'K' (%d) is too large: its K^2 division pairs cannot be numbered", K),
         call. = FALSE)
  }
  first <- rep(seq_len(K), each = K)
  second <- rep(seq_len(K), times = K)
  list(
    pairMarginalIndex = matrix(seq_len(K * K), K, K, byrow = TRUE),
    pairPermutation = as.integer((second - 1L) * K + first),
    pairTable = cbind(first = first, second = second)
  )
}

# K as a single integer of at least 1, or an error.
state_count <- function(K) {
  if (!is.numeric(K) || length(K) != 1L || !is.finite(K) || K < 1 || K != round(K) ||
      K > .Machine$integer.max) {
    stop("'K' must be a single whole number of at least 1", call. = FALSE)
  }
  as.integer(K)
}

# Column names of a division matrix: "a:b" for first daughter a, second daughter b.
pair_names <- function(K) {
  paste(rep(seq_len(K), each = K), rep(seq_len(K), times = K), sep = ":")
}
