# Likelihood-ratio tests between fits, and states matched to a reference fit.

local_threads(1)

lrt_cells <- function() {
  utils::read.csv(system.file("extdata", "lineage_example.csv", package = "quillon"))
}

test_that("anova() orders nested fits by df and tests each against the one before", {
  cells <- lrt_cells()
  full <- hmt_fit(cells, K = 2, measurements = c("size", "intensity"), seed = 1)
  diagonal <- update(full, covariance = "diagonal")
  table <- anova(full, diagonal)
  expect_s3_class(table, "anova")
  expect_identical(table$df, c(diagonal$df, full$df))
  ll <- c(as.numeric(logLik(diagonal)), as.numeric(logLik(full)))
  expect_equal(table$logLik, ll)
  expect_equal(table$statistic[2], 2 * (ll[2] - ll[1]))
  expect_equal(table$p_value[2], pchisq(2 * (ll[2] - ll[1]), full$df - diagonal$df,
                                        lower.tail = FALSE))
  expect_equal(table$BIC, c(BIC(diagonal), BIC(full)))
  expect_warning(anova(full, update(full, K = 3)), "different numbers of states")
  other <- hmt_fit(cells[cells$tree != cells$tree[1], ], K = 2,
                   measurements = c("size", "intensity"), seed = 1)
  expect_error(anova(full, other), "fit 2 is not of the same data as the first")
  expect_error(anova(full), "at least two fits")
  expect_error(hmt_lrt(full, diagonal), "must have more free parameters")
})

test_that("the bootstrap p-value counts refits at least as far apart as the data", {
  cells <- lrt_cells()
  full <- hmt_fit(cells, K = 2, measurements = c("size", "intensity"), seed = 1)
  diagonal <- update(full, covariance = "diagonal")
  test <- hmt_lrt(diagonal, full, B = 9, seed = 3)
  expect_identical(test$B, 9L)
  expect_equal(test$p_bootstrap, (1 + sum(test$draws >= test$statistic)) / 10)
  expect_identical(hmt_lrt(diagonal, full, B = 9, seed = 3)$draws, test$draws)
})

test_that("hmt_relabel(reference =) matches states to another fit's", {
  cells <- lrt_cells()
  fit <- hmt_fit(cells, K = 3, measurements = c("size", "intensity"), seed = 1)
  for (order in list(c(2, 3, 1), c(3, 2, 1), 1:3)) {
    shuffled <- hmt_relabel(fit, order)
    expect_equal(hmt_relabel(shuffled, reference = fit)$model, fit$model)
    expect_equal(hmt_relabel(shuffled$model, reference = fit), fit$model)
  }
  expect_error(hmt_relabel(fit, 1:3, reference = fit), "either 'order' or 'reference'")
  expect_error(hmt_relabel(fit$model, reference = fit$model), "must be an hmt_fit")
  two <- hmt_fit(cells, K = 2, measurements = c("size", "intensity"), seed = 1)
  expect_error(hmt_relabel(fit, reference = two), "not a model of the same kind")
})
