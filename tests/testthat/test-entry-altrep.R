# ALTREP vectors at the .Call boundary: compact sequences (1:n), the wrappers that sort() returns
# and deferred string conversions are read in place. Expanding them would be an R allocation in
# the middle of native code, where an allocation failure must not happen.

# Vector cells in use after a full collection.
entry_cells_in_use <- function() gc(full = TRUE)[2, 1]

test_that("compact sequences, wrappers and deferred strings give the results of plain vectors", {
  set.seed(51)
  n <- 40
  parents <- c(0L, seq_len(n - 1))
  gauss <- entry_model(2, D = 1)
  gauss$mu <- matrix(c(-1, 1), 1, 2)
  disc <- entry_model(2, D = 0, M = 3)
  obs <- matrix(stats::rnorm(n), 1, n)
  codes <- sample.int(3, n, replace = TRUE)
  plain <- list(
    ms = entry_ms_args(gauss, obs, seq_len(n) + 0L, parents),
    msd = entry_ms_args(disc, codes, seq_len(n) + 0L, parents),
    post = entry_bm_args(gauss, list(obs), list(seq_len(n) + 0L), list(parents)),
    bmd = entry_bm_args(disc, list(codes), list(seq_len(n) + 0L), list(parents), mode = "1"))
  altrep <- plain
  for (f in c("ms", "msd")) {
    altrep[[f]]$nodeIds <- seq_len(n)
    altrep[[f]]$parentIds <- 0:(n - 1)
  }
  for (f in c("post", "bmd")) {
    altrep[[f]]$nodeIds <- list(1:n)
    altrep[[f]]$parentIds <- list(sort(c(0, seq_len(n - 1))))
  }
  altrep$ms$mu <- sort(c(1, -1))
  altrep$bmd$mode <- as.character(1)
  entries <- c(ms = "RWrapperMS", msd = "RWrapperMS", post = "RWrapperPosterior",
               bmd = "RWrapperBM")
  for (f in names(entries)) {
    expect_identical(entry_train_or_call(entries[[f]], altrep[[f]]),
                     entry_train_or_call(entries[[f]], plain[[f]]), info = f)
  }
})

test_that("a compact sequence is read without being expanded", {
  set.seed(52)
  disc <- entry_model(2, D = 0, M = 3)
  parents <- c(0L, 1L, 2L, 2L, 4L)
  codes <- c(1L, 3L, 2L, 2L, 1L)
  # Only the columns of the observed codes matter; the compact table begins with the same values.
  M <- 1e6
  small <- entry_ms_args(disc, codes, 1:5, parents)
  small$emission <- matrix(as.numeric(1:6), 2, 3)
  big <- small
  big$M <- M
  big$emission <- as.numeric(seq_len(2 * M))
  expected <- entry_call("RWrapperMS", small)
  before <- entry_cells_in_use()
  result <- entry_call("RWrapperMS", big)
  # An expanded table would stay attached to the sequence: 2e6 more cells.
  expect_lt(entry_cells_in_use() - before, 1e5)
  expect_identical(result, expected)

  # The node and parent ids of a long chain, in the posterior entry point.
  n <- 2e4
  gauss <- entry_model(2, D = 1)
  args <- entry_bm_args(gauss, list(matrix(stats::rnorm(n), 1, n)), list(1:n), list(0:(n - 1)))
  before <- entry_cells_in_use()
  total <- entry_call("RWrapperPosterior", args)$total
  expect_lt(entry_cells_in_use() - before, 5e3)
  expect_true(is.finite(total))
})
