# Each division structure is recovered from lineages simulated under it, by the fit that assumes
# it; the other structures are checked to fit worse or no better, as their constraints imply.

local_threads(2)

recovery_truth <- function(division) {
  pair <- function(a, b) (a - 1) * 2 + b
  div <- switch(division,
    # The daughters' states are symmetric but not independent: they tend to agree.
    exchangeable = rbind(c(0.60, 0.10, 0.10, 0.20), c(0.15, 0.10, 0.10, 0.65)),
    # The first daughter keeps the mother's state, the second switches.
    ordered = rbind(c(0.05, 0.80, 0.05, 0.10), c(0.10, 0.05, 0.80, 0.05)),
    independent = rbind(as.vector(t(outer(c(0.7, 0.3), c(0.7, 0.3)))),
                        as.vector(t(outer(c(0.25, 0.75), c(0.25, 0.75))))))
  stopifnot(abs(rowSums(div) - 1) < 1e-12, pair(2, 1) == 3)
  list(init = c(0.5, 0.5), trans_seq = rbind(c(0.9, 0.1), c(0.15, 0.85)), trans_div = div,
       mu = matrix(c(-2, 2), 2, 1), sigma = array(c(1, 0.8), c(1, 1, 2)))
}

test_that("every division structure is recovered by the fit that assumes it", {
  set.seed(401)
  for (division in c("exchangeable", "ordered", "independent")) {
    truth <- recovery_truth(division)
    parents <- lapply(rep(1500, 4), em_lineage_tree, cycle = 4)
    obs <- lapply(parents, function(p) em_simulate(truth, p)$obs)
    trees <- em_trees(parents, obs)
    start <- truth
    start$mu[] <- c(-1, 1)
    start$sigma[] <- 1.5
    start$trans_seq[] <- 0.5
    start$trans_div[] <- 0.25
    fits <- lapply(c("exchangeable", "ordered", "independent"), function(d) {
      em_fit(start, trees, division = d, tol = 1e-10, max_iter = 500L)
    })
    names(fits) <- c("exchangeable", "ordered", "independent")
    fit <- fits[[division]]
    expect_identical(fit$status, "ok", label = division)
    expect_true(fit$converged, label = division)
    expect_equal(fit$model$mu, truth$mu, tolerance = 0.1, label = division)
    expect_equal(fit$model$trans_seq, truth$trans_seq, tolerance = 0.05, label = division)
    expect_lt(max(abs(fit$model$trans_div - truth$trans_div)), 0.07, label = division)
    final <- vapply(fits, function(f) f$loglik[length(f$loglik)], 0)
    # Ordered pairs contain the other two models, so they fit at least as well; a model that
    # cannot express the truth falls clearly behind.
    expect_gte(final[["ordered"]], max(final) - 1e-6, label = division)
    if (division == "ordered") expect_gt(final[["ordered"]] - final[["exchangeable"]], 20)
    if (division == "exchangeable") expect_gt(final[["exchangeable"]] - final[["independent"]], 10)
  }
})
