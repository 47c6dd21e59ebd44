# Coverage of the bootstrap intervals on data simulated from a known model: a few seconds of
# fits, so CRAN skips it.
skip_on_cran()

local_threads(min(hmt_threads(), 2))

test_that("90 % bootstrap intervals cover the true parameters about 90 % of the time", {
  # Two states with exchangeable divisions, so the truth is a model of the fitted form.
  truth <- hmt_model(
    init = c(0.6, 0.4),
    trans_seq = matrix(c(0.85, 0.15, 0.2, 0.8), 2, byrow = TRUE),
    trans_div = matrix(c(0.7, 0.1, 0.1, 0.1,
                         0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
    mu = matrix(c(0, 3), 2, dimnames = list(NULL, "size")),
    sigma = c(1, 1.5)
  )
  true_values <- quillon:::free_parameters(truth, "exchangeable", "full")
  runs <- 30
  covered <- matrix(NA, runs, length(true_values), dimnames = list(NULL, names(true_values)))
  estimates <- covered
  spread <- covered
  for (r in seq_len(runs)) {
    data <- hmt_simulate(truth, n_trees = 30, generations = 2, frames = 3, seed = 100 + r)
    fit <- suppressWarnings(hmt_fit(data, K = 2, measurements = "size"))
    ci <- confint(fit, level = 0.9, B = 50, seed = r)
    # The fit numbers its states by their means, as the truth does.
    expect_lt(fit$model$mu[1, 1], fit$model$mu[2, 1])
    covered[r, ] <- ci[, 1] <= true_values & true_values <= ci[, 2]
    estimates[r, ] <- quillon:::fit_parameters(fit)
    spread[r, ] <- apply(attr(ci, "draws")$draws, 2, stats::sd)
  }
  # 330 intervals, correlated within a data set: the bounds leave room for the Monte-Carlo
  # error of 30 data sets and 50 draws, and for the small-sample bias of percentile intervals.
  expect_gt(mean(covered), 0.7)
  expect_gt(min(colMeans(covered)), 0.5)
  # The bootstrap spread of the parameters away from 0 and 1 matches their spread over the
  # simulated data sets.
  smooth <- c("trans_seq[1,2]", "trans_seq[2,2]", "mu[1,size]", "mu[2,size]",
              "sigma[1,size,size]", "sigma[2,size,size]")
  ratio <- colMeans(spread[, smooth]) / apply(estimates[, smooth], 2, stats::sd)
  expect_true(all(ratio > 0.6 & ratio < 1.6), info = paste(format(ratio, digits = 3),
                                                           collapse = " "))
})
