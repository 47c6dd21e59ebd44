# Max-sum decoding through .Call against independent computations.

test_that("decoding a chain gives the textbook Viterbi path", {
  set.seed(11)
  for (K in 2:3) {
    model <- entry_model(K, D = 1)
    n <- 9
    obs <- matrix(stats::rnorm(n, sd = 2), 1, n)
    res <- entry_call("RWrapperMS", entry_ms_args(model, obs, 1:n, 0:(n - 1)))
    expect_equal(entry_decoded_states(res), entry_viterbi_chain(model, entry_likelihoods(model, obs)))
    # A chain has no divisions: no strain pairs, shape 0 x 2; rows come from the leaf up.
    expect_identical(res$strainParents, numeric(0))
    expect_identical(res$dims, c(0, 2))
    expect_equal(matrix(res$maxPath, ncol = 4, byrow = TRUE)[, c(1, 3, 4)],
                 cbind(n:1, 0, 0))
  }
})

test_that("decoding small trees finds the best assignment of an exhaustive search", {
  set.seed(12)
  cases <- expand.grid(K = 2:3, D = 1:2, shape = 1:4)
  for (i in seq_len(nrow(cases))) {
    K <- cases$K[i]
    D <- cases$D[i]
    n <- if (K == 2) 7 else 6
    model <- entry_model(K, D)
    parents <- entry_random_tree(n)
    obs <- matrix(stats::rnorm(D * n, sd = 2), D, n)
    order <- entry_listing_order(parents)
    res <- entry_call("RWrapperMS", entry_ms_args(model, obs, order, parents[order]))
    truth <- entry_brute_force(model, parents, entry_likelihoods(model, obs))
    # Decoding stores likelihoods in single precision; compare only where that cannot matter.
    if (truth$gap > 1e-4) {
      expect_equal(entry_decoded_states(res), truth$best, info = paste("case", i))
    }
  }
})

test_that("discrete decoding finds the best assignment and takes the first state on ties", {
  set.seed(13)
  for (shape in 1:4) {
    model <- entry_model(3, D = 0, M = 4)
    parents <- entry_random_tree(6)
    codes <- sample.int(4, 6, replace = TRUE)
    res <- entry_call("RWrapperMS", entry_ms_args(model, codes, 1:6, parents))
    truth <- entry_brute_force(model, parents, entry_likelihoods(model, codes))
    if (truth$gap > 1e-9) expect_equal(entry_decoded_states(res), truth$best)
  }
  # Two states that cannot be told apart: every node decodes to state 1.
  flat <- list(K = 2, D = 0, M = 2, init = c(0.5, 0.5), seq = matrix(0.5, 2, 2),
               div = matrix(0.25, 2, 4), emission = matrix(0.5, 2, 2))
  res <- entry_call("RWrapperMS", entry_ms_args(flat, c(1L, 2L, 1L), 1:3, c(0L, 1L, 2L)))
  expect_equal(entry_decoded_states(res), c(1, 1, 1))
})

test_that("node ids given as doubles decode exactly as integers", {
  set.seed(14)
  model <- entry_model(2, D = 1)
  parents <- c(0L, 1L, 2L, 2L, 3L)
  obs <- matrix(stats::rnorm(5), 1, 5)
  as_int <- entry_call("RWrapperMS", entry_ms_args(model, obs, 1:5, parents))
  as_double <- entry_call("RWrapperMS", entry_ms_args(model, obs, as.double(1:5),
                                                       as.double(parents)))
  expect_identical(as_double, as_int)
  # NA marks the root's parent as well as 0 does.
  with_na <- entry_call("RWrapperMS", entry_ms_args(model, obs, 1:5, c(NA, parents[-1])))
  expect_identical(with_na, as_int)
})

test_that("decoding stores likelihoods in single precision, so one below its range counts as 0", {
  model <- list(K = 2, D = 1, M = 0, init = c(0.5, 0.5), seq = matrix(0.5, 2, 2),
                div = matrix(0.25, 2, 4), mu = matrix(c(0, 10), 1, 2),
                sigma = array(1, c(1, 1, 2)), emission = matrix(0, 2, 0))
  decode <- function(x) {
    entry_decoded_states(entry_call("RWrapperMS", entry_ms_args(model, matrix(x, 1, 2), 1:2,
                                                                  0:1)))
  }
  # At 30 both states' densities (about 1e-196 and 1e-88) are below the smallest float: every
  # assignment scores -Inf and the first state wins, where double precision would pick state 2.
  expect_equal(decode(c(0, 30)), c(1, 1))
  expect_gt(stats::dnorm(30, 10), stats::dnorm(30, 0))
  # At 15 state 2's density (about 1.5e-6) survives and decides.
  expect_equal(decode(c(0, 15)), c(1, 2))
})
