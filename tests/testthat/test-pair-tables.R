# The division tables are checked against the pair numbering built from scratch: pair m holds
# daughter states (a, b) with m = (a - 1) * K + b. Their use in the messages is checked against
# brute-force posteriors in test-native-calls.R.
test_that("pair tables list, swap and group the daughter-state pairs", {
  for (K in 1:4) {
    tables <- hmt_pair_tables(K)
    pairs <- expand.grid(b = seq_len(K), a = seq_len(K))[, c("a", "b")]
    index_of <- function(a, b) which(pairs$a == a & pairs$b == b)
    expect_identical(unname(tables$pairTable), unname(as.matrix(pairs)), info = K)
    expect_type(tables$pairPermutation, "integer")
    swapped <- mapply(function(a, b) index_of(b, a), pairs$a, pairs$b)
    expect_identical(tables$pairPermutation, as.integer(swapped), info = K)
    expect_identical(dim(tables$pairMarginalIndex), c(K, K))
    for (a in seq_len(K)) {
      expect_identical(tables$pairMarginalIndex[a, ], which(pairs$a == a), info = K)
    }
  }
})

test_that("pair tables refuse a state count that is not a whole number of at least 1", {
  for (K in list(0, -1, 2.5, NA, "2", c(2, 3), Inf, 1e300)) {
    expect_error(hmt_pair_tables(K), "'K' must be a single whole number")
  }
  expect_error(hmt_pair_tables(50000), "'K' (50000) is too large", fixed = TRUE)
})
