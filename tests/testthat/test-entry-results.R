# The shapes of the result lists and the array orders of the conversions, seen from R.

test_that("Gaussian training returns six flat vectors; sigma slice after slice reads back", {
  set.seed(31)
  model <- entry_model(2, D = 2)
  # Different covariance shapes per state, so a slice order or a row order mix-up shows.
  model$sigma[, , 1] <- matrix(c(1, 0.6, 0.6, 2), 2, 2)
  model$sigma[, , 2] <- matrix(c(3, -0.4, -0.4, 0.5), 2, 2)
  trees <- lapply(1:3, function(i) entry_random_tree(9))
  obs <- lapply(trees, function(p) matrix(stats::rnorm(18, sd = 2), 2, 9))
  args <- entry_bm_args(model, obs, lapply(trees, seq_along), trees)
  res <- entry_train(args)
  expect_named(res, c("transMatSeq", "transMatDiv", "initProb", "loglik", "mu", "sigma"))
  expect_true(all(vapply(res, is.double, logical(1))))
  expect_true(all(vapply(res, function(x) is.null(attributes(x)), logical(1))))
  expect_equal(lengths(res[-4]), c(transMatSeq = 4, transMatDiv = 8, initProb = 2, mu = 4,
                                   sigma = 8))
  expect_gte(length(res$loglik), 2)
  # The returned parameters are those of the last E-step: read back in the shapes the caller
  # restores (matrices row after row, sigma as a D x D x K array), they give the last total.
  back <- args
  back$initProb <- matrix(res$initProb, 2, 2, byrow = TRUE)
  back$transMatSeq <- matrix(res$transMatSeq, 2, 2, byrow = TRUE)
  back$transMatDiv <- matrix(res$transMatDiv, 2, 4, byrow = TRUE)
  back$mu <- matrix(res$mu, 2, 2, byrow = TRUE)
  back$sigma <- array(res$sigma, c(2, 2, 2))
  expect_equal(entry_call("RWrapperPosterior", back)$total, res$loglik[length(res$loglik)],
               tolerance = 1e-12)
  # The two states keep covariances of their own.
  expect_false(isTRUE(all.equal(back$sigma[, , 1], back$sigma[, , 2])))
})

test_that("a mode letter other than c trains the emission table, with a last zero column", {
  set.seed(32)
  model <- entry_model(2, D = 0, M = 3)
  trees <- lapply(1:2, function(i) entry_random_tree(8))
  codes <- lapply(trees, function(p) sample.int(3, length(p), replace = TRUE))
  for (mode in c("d", "x")) {
    args <- entry_bm_args(model, codes, lapply(trees, seq_along), trees, mode = mode)
    res <- entry_train(args)
    expect_named(res, c("transMatSeq", "transMatDiv", "initProb", "loglik", "emission"))
    expect_length(res$initProb, 2)
    emission <- matrix(res$emission, nrow = 2, byrow = TRUE)
    expect_equal(dim(emission), c(2, 4))
    expect_equal(emission[, 4], c(0, 0))
    expect_equal(rowSums(emission), c(1, 1))
    back <- args
    back$initProb <- matrix(res$initProb, 2, 2, byrow = TRUE)
    back$transMatSeq <- matrix(res$transMatSeq, 2, 2, byrow = TRUE)
    back$transMatDiv <- matrix(res$transMatDiv, 2, 4, byrow = TRUE)
    back$emission <- emission
    back$M <- 4L
    expect_equal(entry_call("RWrapperPosterior", back)$total, res$loglik[length(res$loglik)],
                 tolerance = 1e-12)
  }
})

test_that("decoding reports every node once with its strains, and one pair per daughter", {
  set.seed(33)
  model <- entry_model(2, D = 1)
  # 1 -> 2; 2 divides into 3 and 4; 3 divides into 5 and 6; 4 -> 7 divides into 8 and 9.
  parents <- c(0L, 1L, 2L, 2L, 3L, 3L, 4L, 7L, 7L)
  obs <- matrix(stats::rnorm(9), 1, 9)
  res <- entry_call("RWrapperMS", entry_ms_args(model, obs, 1:9, parents))
  expect_named(res, c("maxPath", "strainParents", "dims"))
  expect_true(all(vapply(res, function(x) is.double(x) && is.null(attributes(x)), logical(1))))
  expect_identical(res$dims, c(6, 2))
  # Daughters open strains in node-list order: 3 -> 1, 4 -> 2, 5 -> 3, 6 -> 4, 8 -> 5, 9 -> 6.
  expect_equal(matrix(res$strainParents, ncol = 2, byrow = TRUE),
               cbind(c(0, 0, 1, 1, 2, 2), 1:6))
  rows <- matrix(res$maxPath, ncol = 4, byrow = TRUE)
  expect_equal(sort(rows[, 1]), 1:9)
  rows <- rows[order(rows[, 1]), ]
  expect_equal(rows[, 3], c(0, 0, 1, 2, 3, 4, 2, 5, 6))
  expect_equal(rows[, 4], c(0, 0, 0, 0, 1, 1, 2, 2, 2))
  expect_true(all(rows[, 2] %in% 1:2))
})
