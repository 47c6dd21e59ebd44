two_state <- list(
  init = c(0.4, 0.6),
  trans_seq = matrix(c(0.9, 0.1, 0.3, 0.7), 2, byrow = TRUE),
  trans_div = matrix(c(0.7, 0.1, 0.1, 0.1, 0.05, 0.15, 0.2, 0.6), 2, byrow = TRUE)
)

gaussian_model <- function(...) {
  args <- utils::modifyList(c(two_state, list(mu = cbind(gfp = c(0, 5), area = c(1, 2)),
                                              sigma = array(c(diag(2), 2 * diag(2)), c(2, 2, 2)))),
                            list(...))
  do.call(hmt_model, args)
}

test_that("a Gaussian model keeps its parameters, with states and pairs named", {
  m <- gaussian_model()
  expect_s3_class(m, "hmt_model")
  expect_identical(m$type, "gaussian")
  expect_identical(c(m$K, m$D), c(2L, 2L))
  expect_identical(dimnames(m$trans_div), list(c("1", "2"), c("1:1", "1:2", "2:1", "2:2")))
  expect_identical(colnames(m$mu), c("gfp", "area"))
  expect_identical(dimnames(m$sigma)[[3]], c("1", "2"))
  expect_equal(unname(m$sigma[, , 2]), 2 * diag(2))
  expect_output(print(m), "gaussian emissions, 2 hidden states, 2 measurements")
})

test_that("short forms of the means and covariances expand to the full arrays", {
  one_d <- do.call(hmt_model, c(two_state, list(mu = c(0, 3), sigma = c(1, 4))))
  expect_identical(dim(one_d$mu), c(2L, 1L))
  expect_identical(colnames(one_d$mu), "x1")
  expect_equal(as.vector(one_d$sigma), c(1, 4))
  shared <- gaussian_model(sigma = matrix(c(2, 0.5, 0.5, 1), 2))
  expect_equal(unname(shared$sigma[, , 1]), unname(shared$sigma[, , 2]))
  expect_equal(unname(shared$sigma[, , 2]), matrix(c(2, 0.5, 0.5, 1), 2))
})

test_that("a discrete model keeps its symbol table and labels", {
  em <- matrix(c(0.5, 0.3, 0.2, 0.1, 0.1, 0.8), 2, byrow = TRUE,
               dimnames = list(NULL, c("G1", "S", "M")))
  m <- do.call(hmt_model, c(two_state, list(emission = em)))
  expect_identical(m$type, "discrete")
  expect_identical(m$M, 3L)
  expect_identical(colnames(m$emission), c("G1", "S", "M"))
  expect_output(print(m), "discrete emissions, 2 hidden states, 3 symbols")
})

test_that("invalid parameters are refused with a message saying what is wrong", {
  bad_sigma <- array(c(diag(2), matrix(c(1, 2, 2, 1), 2)), c(2, 2, 2))
  skew <- array(c(diag(2), matrix(c(1, 0.5, 0, 1), 2)), c(2, 2, 2))
  cases <- list(
    list(list(init = c(0.5, 0.6)), "'init' sums to 1.1"),
    list(list(init = c(1.2, -0.2)), "'init' has negative"),
    list(list(init = c(NA, 1)), "'init' has missing"),
    list(list(init = new.env()), "'init' must be numeric"),
    list(list(init = 1, trans_seq = matrix(1), trans_div = matrix(1)), "at least 2 hidden states"),
    list(list(trans_seq = matrix(0.5, 2, 3)), "'trans_seq' must be 2 x 2"),
    list(list(trans_seq = matrix(c(0.9, 0.2, 0.1, 0.7), 2)), "'trans_seq' row 2 sums to 0.9"),
    list(list(trans_div = matrix(0.25, 2, 2)), "'trans_div' must be 2 x 4"),
    list(list(trans_div = matrix(c(0.25, 0.5), 2, 4)), "'trans_div' row 2 sums to 2"),
    list(list(mu = c(0, 1, 2)), "'mu' as a vector must have one mean per state"),
    list(list(mu = matrix(0, 3, 2)), "'mu' must be a 2 x D matrix"),
    list(list(mu = matrix(c(0, NaN, 1, 1), 2)), "'mu' has missing"),
    list(list(sigma = array(1, c(2, 2, 3))), "'sigma' must be a 2 x 2 x 2 array"),
    list(list(sigma = bad_sigma), "'sigma' of state 2 is not positive definite"),
    list(list(sigma = skew), "'sigma' of state 2 is not symmetric"),
    list(list(sigma = NULL), "needs both 'mu' and 'sigma'"),
    list(list(emission = matrix(0.5, 2, 2)), "not both"),
    list(list(mu = matrix(0, 2, 2, dimnames = list(NULL, c("gfp", "gfp")))),
         "'mu' column names \\(the measurements\\) must be distinct; 'gfp' appears")
  )
  for (case in cases) {
    expect_error(do.call(gaussian_model, case[[1]]), case[[2]])
  }
  expect_error(do.call(hmt_model, two_state), "give 'mu' and 'sigma'")
  expect_error(do.call(hmt_model, c(two_state, list(emission = matrix(0.4, 2, 2)))),
               "'emission' row 1 sums to 0.8")
  for (symbols in list(c("a", "a"), c("a", NA), c("a", ""))) {
    expect_error(do.call(hmt_model, c(two_state, list(emission = matrix(
      0.5, 2, 2, dimnames = list(NULL, symbols))))), "'emission' column names \\(the symbols\\)")
  }
  # Training leaves an all-zero row for a state that never divides.
  expect_silent(gaussian_model(trans_div = rbind(c(0, 0, 0, 0), c(0.25, 0.25, 0.25, 0.25))))
})

two_groups <- function(n = 400) {
  set.seed(11)
  low <- cbind(gfp = stats::rnorm(n, 0, 1), area = stats::rnorm(n, 10, 2))
  high <- cbind(gfp = stats::rnorm(n, 6, 1), area = stats::rnorm(n, 10, 2))
  obs <- rbind(low, high)[sample(2 * n), ]
  hmt_lineage(data.frame(tree = 1, node = seq_len(2 * n), parent = c(NA, seq_len(2 * n - 1)), obs),
              measurements = c("gfp", "area"))
}

test_that("the Gaussian starting model finds well-separated groups, ordered by the first mean", {
  lin <- two_groups()
  for (seed in list(NULL, 5)) {
    start <- quillon:::default_start_model(lin, 2, "gaussian", seed = seed)
    expect_s3_class(start, "hmt_model")
    expect_equal(unname(start$mu[, "gfp"]), c(0, 6), tolerance = 0.15)
    # Pooled within-group covariance, not the total one (gfp spread 1, not 3).
    expect_equal(unname(diag(start$sigma[, , 1])), c(1, 4), tolerance = 0.15)
    expect_equal(unname(start$trans_seq), matrix(c(0.9, 0.1, 0.1, 0.9), 2))
    expect_equal(unname(start$trans_div), rbind(c(0.7, 0.1, 0.1, 0.1), c(0.1, 0.1, 0.1, 0.7)))
  }
})

test_that("starting models are reproducible and leave the caller's random stream alone", {
  lin <- two_groups()
  set.seed(99)
  before <- .Random.seed
  a <- quillon:::default_start_model(lin, 3, "gaussian", seed = 1)
  expect_identical(.Random.seed, before)
  expect_identical(a, quillon:::default_start_model(lin, 3, "gaussian", seed = 1))
  expect_identical(quillon:::default_start_model(lin, 3, "gaussian"),
                   quillon:::default_start_model(lin, 3, "gaussian"))
})

test_that("the discrete starting model gives each state a different symbol table", {
  cells <- data.frame(tree = 1, node = 1:60, parent = c(NA, 1:59),
                      phase = factor(rep(c("G1", "S", "M", "S"), 15), levels = c("G1", "S", "M")))
  lin <- hmt_lineage(cells, measurements = "phase")
  for (seed in list(NULL, 3)) {
    start <- quillon:::default_start_model(lin, 2, "discrete", seed = seed)
    expect_identical(start$type, "discrete")
    expect_identical(colnames(start$emission), c("G1", "S", "M"))
    expect_equal(unname(rowSums(start$emission)), c(1, 1))
    expect_false(isTRUE(all.equal(start$emission[1, ], start$emission[2, ])))
  }
})

test_that("data that cannot start a model are refused clearly", {
  flat <- hmt_lineage(data.frame(tree = 1, node = 1:5, parent = c(NA, 1:4), x = 2, y = 1:5),
                      measurements = c("x", "y"))
  expect_error(quillon:::default_start_model(flat, 2, "gaussian"), "measurement 'x' does not vary")
  few <- hmt_lineage(data.frame(tree = 1, node = 1:4, parent = c(NA, 1:3), x = c(1, 2, 1, 2)),
                     measurements = "x")
  expect_error(quillon:::default_start_model(few, 3, "gaussian"), "only 2 distinct")
  none <- hmt_lineage(data.frame(tree = 1, node = 1:4, parent = c(NA, 1:3)),
                      measurements = character(0))
  expect_error(quillon:::default_start_model(none, 2, "gaussian"), "no measurement columns")
  two <- hmt_lineage(data.frame(tree = 1, node = 1:3, parent = c(NA, 1:2), x = 1:3, y = 1:3),
                     measurements = c("x", "y"))
  expect_error(quillon:::default_start_model(two, 2, "discrete"), "exactly one measurement")
  frac <- hmt_lineage(data.frame(tree = "q", node = c("a", "b"), parent = c(NA, "a"),
                                 s = c(1, 2.5)), measurements = "s")
  expect_error(quillon:::default_start_model(frac, 2, "discrete"),
               paste("tree 'q', node 'b': symbol 2.5 is not a whole number of at least 1",
                     "\\(measurement 's'\\)"))
  huge <- hmt_lineage(data.frame(tree = "q", node = c("a", "b"), parent = c(NA, "a"),
                                 s = c(1, 1e9)), measurements = "s")
  expect_error(quillon:::default_start_model(huge, 2, "discrete"),
               "tree 'q', node 'b': symbol 1e\\+09 is above 100000")
})

test_that("the Gaussian start clusters the complete rows, or fills gaps when few are complete", {
  X <- cbind(a = c(1, 2, 3, 10, 11, 12, NA, 5), b = c(1, 1, 2, 8, 9, 9, 4, NA))
  expect_identical(quillon:::clustering_rows(X, 2), X[1:6, ])
  # Half of the rows with a value are complete only when at least 2 K distinct are.
  filled <- quillon:::clustering_rows(X, 4)
  expect_identical(dim(filled), c(8L, 2L))
  expect_equal(filled[7:8, ], rbind(c(mean(X[, 1], na.rm = TRUE), 4),
                                    c(5, mean(X[, 2], na.rm = TRUE))), ignore_attr = TRUE)
  gaps <- rbind(X, c(NA, NA))
  expect_identical(nrow(quillon:::clustering_rows(gaps, 4)), 8L)
  lin <- hmt_lineage(data.frame(tree = 1, node = 1:9, parent = c(NA, 1:8), gaps),
                     measurements = c("a", "b"))
  start <- quillon:::default_start_model(lin, 2, "gaussian")
  expect_true(all(is.finite(start$mu)))
  expect_true(start$mu[2, "a"] > 8)
  lonely <- hmt_lineage(data.frame(tree = 1, node = 1:3, parent = c(NA, 1, 2), a = c(1, 2, 3),
                                   b = c(NA, 4, NA)), measurements = c("a", "b"))
  expect_error(quillon:::default_start_model(lonely, 2, "gaussian"),
               "measurement 'b' has fewer than two observed values")
})
