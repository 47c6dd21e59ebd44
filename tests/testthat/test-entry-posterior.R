# One E-step through .Call: posteriors and log-likelihoods against exhaustive summation, and
# agreement with the first E-step of training.

test_that("node posteriors and log-likelihoods equal exhaustive sums over all assignments", {
  set.seed(21)
  cases <- list(list(K = 2, D = 1, M = 0, n = 7), list(K = 3, D = 2, M = 0, n = 6),
                list(K = 3, D = 0, M = 3, n = 6))
  for (case in cases) {
    model <- entry_model(case$K, case$D, case$M)
    trees <- lapply(1:3, function(i) entry_random_tree(case$n))
    obs <- lapply(trees, function(p) {
      if (case$M > 0) sample.int(case$M, case$n, replace = TRUE)
      else matrix(stats::rnorm(case$D * case$n, sd = 2), case$D, case$n)
    })
    args <- entry_bm_args(model, obs, lapply(trees, seq_along), trees)
    res <- entry_call("RWrapperPosterior", args)
    expect_named(res, c("posterior", "loglik", "total"))
    for (i in seq_along(trees)) {
      truth <- entry_brute_force(model, trees[[i]], entry_likelihoods(model, obs[[i]]))
      expect_equal(dim(res$posterior[[i]]), c(case$n, case$K))
      expect_equal(res$posterior[[i]], truth$marginals, tolerance = 1e-10)
      expect_equal(res$loglik[i], truth$loglik, tolerance = 1e-10)
    }
    expect_equal(res$total, sum(res$loglik))
    doubles <- args
    doubles$nodeIds <- lapply(args$nodeIds, as.double)
    doubles$parentIds <- lapply(args$parentIds, as.double)
    expect_identical(entry_call("RWrapperPosterior", doubles), res)
    # The same arguments start training from the same E-step.
    expect_identical(res$total, entry_train(args)$loglik[1])
  }
})

test_that("trees that training skips get no posterior and stay out of the total", {
  set.seed(22)
  model <- entry_model(2, D = 1)
  shapes <- list(usable = c(0L, 1L, 2L, 2L), three_children = c(0L, 1L, 2L, 2L, 2L),
                 dividing_root = c(0L, 1L, 1L), single_node = 0L)
  obs <- lapply(shapes, function(p) matrix(stats::rnorm(length(p)), 1, length(p)))
  args <- entry_bm_args(model, unname(obs), lapply(unname(shapes), seq_along), unname(shapes))
  res <- entry_call("RWrapperPosterior", args)
  expect_true(is.matrix(res$posterior[[1]]))
  expect_true(all(vapply(res$posterior[2:4], is.null, logical(1))))
  expect_true(all(is.nan(res$loglik[2:4])))
  expect_identical(res$total, res$loglik[1])
  expect_identical(res$total, entry_train(args)$loglik[1])
})
