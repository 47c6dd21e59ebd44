# Missing measurements: the marginal log-likelihood, posteriors and decoding against brute force,
# one EM step against the update with conditional expectations written out in
# helper-em-reference.R, parameter recovery from simulated lineages with a fifth of the values
# removed, and monotone log-likelihoods.

local_threads(2)

# Every shape with about 30 % of the values missing at random, and, where the forest has them,
# the root of the first tree and the last node of the last tree missing altogether (in
# single_nodes a whole tree without a measurement).
mi_hide <- function(parents, obs) {
  last <- length(parents)
  em_hide(obs, 0.3, whole = list(c(1, 1), c(last, length(parents[[last]]))))
}

# Gaussian models with K = 2, 3 and D = 1, 2, 3 (D = 1: only whole nodes are missing), and
# discrete ones with K = 2, 3.
mi_grid <- rbind(data.frame(K = c(2, 3, 2, 3), D = c(1, 2, 3, 2), M = 0),
                 data.frame(K = 2:3, D = 0, M = 3))

test_that("the log-likelihood, posteriors and decoding with missing values equal brute force", {
  set.seed(301)
  for (shape in names(em_shapes)) {
    parents <- em_shapes[[shape]]
    for (g in seq_len(nrow(mi_grid))) {
      K <- mi_grid$K[g]
      D <- mi_grid$D[g]
      M <- mi_grid$M[g]
      label <- sprintf("%s K=%d D=%d M=%d", shape, K, D, M)
      model <- em_start(K, D, M)
      obs <- mi_hide(parents, em_random_obs(parents, D, M))
      trees <- em_trees(parents, obs)
      brute <- em_brute_forest(model, parents, obs)
      post <- em_posterior(model, trees)
      expect_equal(post$loglik, brute$tree_loglik, tolerance = 1e-10, label = label)
      expect_equal(do.call(rbind, post$posterior), brute$g, tolerance = 1e-10, label = label)
      fit <- em_fit(model, trees, max_iter = 0L)
      expect_equal(fit$loglik, brute$loglik, tolerance = 1e-10, label = label)
      expect_equal(fit$tree_loglik, brute$tree_loglik, tolerance = 1e-10, label = label)
      # The decoded assignment scores the maximum, and is the arg max when that is unique.
      decoded <- em_decode(model, trees)
      for (t in seq_along(parents)) {
        path <- decoded[[t]][, 1]
        expect_equal(em_log_joint(model, parents[[t]], obs[[t]], matrix(path, 1)),
                     em_log_joint(model, parents[[t]], obs[[t]],
                                  matrix(brute$trees[[t]]$best, 1)),
                     tolerance = 1e-12, label = label)
        if (brute$trees[[t]]$gap > 1e-6) {
          expect_identical(path, as.integer(brute$trees[[t]]$best), label = label)
        }
      }
      if (shape == "single_nodes") {
        # A tree whose only node has no measurement has likelihood 1 and keeps the root prior.
        expect_lt(abs(post$loglik[1]), 1e-14)
        expect_equal(post$posterior[[1]][1, ], model$init, tolerance = 1e-14)
      }
    }
  }
})

test_that("one EM step with missing values equals the update with conditional expectations", {
  # Every covariance option without and with a ridge (over each measurement's observed values),
  # on every model of mi_grid.
  set.seed(302)
  gaussian_runs <- data.frame(covariance = rep(c("full", "diagonal", "tied"), 2),
                              ridge = rep(c(0, 0.25), each = 3),
                              division = rep(c("ordered", "exchangeable", "independent"), 2),
                              stringsAsFactors = FALSE)
  discrete_runs <- data.frame(division = c("ordered", "exchangeable", "independent"),
                              stringsAsFactors = FALSE)
  for (shape in names(em_shapes)) {
    parents <- em_shapes[[shape]]
    for (g in seq_len(nrow(mi_grid))) {
      K <- mi_grid$K[g]
      D <- mi_grid$D[g]
      M <- mi_grid$M[g]
      start <- em_start(K, D, M)
      obs <- mi_hide(parents, em_random_obs(parents, D, M))
      trees <- em_trees(parents, obs)
      stats <- em_brute_forest(start, parents, obs)
      runs <- if (M > 0) discrete_runs else gaussian_runs
      for (r in seq_len(nrow(runs))) {
        opt <- as.list(runs[r, , drop = FALSE])
        label <- sprintf("%s K=%d D=%d M=%d %s", shape, K, D, M,
                         paste(unlist(opt), collapse = " "))
        fit <- do.call(em_fit, c(list(start, trees, max_iter = 1L), opt))
        expect_identical(fit$status, "ok", label = label)
        em_expect_one_step(fit, start, parents, obs, stats, opt, label)
      }
    }
  }
})

test_that("a state seen only at nodes without a symbol keeps its emission row", {
  # State 2 emits only symbol 3, which no node shows: it has weight only at the nodes without a
  # symbol, so nothing re-estimates its row.
  set.seed(303)
  parents <- em_shapes$mixed_forest
  start <- em_start(2, M = 3)
  start$emission[2, ] <- c(0, 0, 1)
  obs <- lapply(em_random_obs(parents, M = 2), function(x) {
    x[stats::runif(length(x)) < 0.4] <- NA
    x
  })
  obs[[1]][2] <- NA
  stats <- em_brute_forest(start, parents, obs)
  expect_gt(sum(stats$g[, 2]), 0.1)
  fit <- em_fit(start, em_trees(parents, obs), max_iter = 1L)
  ref <- em_reference_mstep(stats, obs, 2, M = 3, model = start)
  expect_identical(ref$emission[2, ], c(0, 0, 1))
  em_expect_model(fit$model, ref, 1e-10, "unseen state")
  expect_equal(fit$loglik[1], stats$loglik, tolerance = 1e-10)
})

test_that("parameters are recovered from lineages with a fifth of the values missing", {
  set.seed(304)
  truth <- list(init = c(0.5, 0.3, 0.2),
                trans_seq = matrix(c(0.90, 0.06, 0.04,
                                     0.05, 0.85, 0.10,
                                     0.08, 0.07, 0.85), 3, 3, byrow = TRUE),
                mu = rbind(c(0, 0), c(3, 0.5), c(0.5, 3)),
                sigma = array(c(1, 0.4, 0.4, 1, 0.8, -0.2, -0.2, 0.6, 1.2, 0, 0, 0.7),
                              c(2, 2, 3)))
  # Exchangeable divisions: a daughter mostly keeps the mother's state.
  truth$trans_div <- t(vapply(1:3, function(p) {
    q <- ifelse(1:3 == p, 0.8, 0.1)
    as.vector(outer(q, q))
  }, numeric(9)))
  parents <- lapply(rep(750, 4), em_lineage_tree, cycle = 5)
  sims <- lapply(parents, function(p) em_simulate(truth, p))
  states <- unlist(lapply(sims, `[[`, "states"))
  complete <- lapply(sims, `[[`, "obs")
  obs <- em_hide(complete, 0.2)
  X <- do.call(cbind, obs)
  expect_equal(mean(is.na(X)), 0.2, tolerance = 0.1)
  expect_gt(sum(vapply(parents, function(p) sum(tabulate(p, length(p)) == 2), 1)), 250)

  start <- truth
  start$mu <- truth$mu + matrix(stats::runif(6, -0.6, 0.6), 3, 2)
  start$sigma[] <- c(diag(2), diag(2), diag(2))
  start$trans_seq <- (truth$trans_seq + 1 / 3) / 2
  start$trans_div[] <- 1 / 9
  start$init <- rep(1 / 3, 3)
  fit <- em_fit(start, em_trees(parents, obs), max_iter = 300L, tol = 1e-10)
  expect_identical(fit$status, "ok")
  expect_true(fit$converged)
  expect_true(all(diff(fit$loglik) >= -1e-9 * abs(fit$loglik[-1])))
  # Means within four standard errors of the truth (the error of a mean over the nodes of its
  # state where the component is observed).
  for (s in 1:3) {
    seen <- rowSums(!is.na(X[, states == s, drop = FALSE]))
    se <- sqrt(diag(truth$sigma[, , s]) / seen)
    expect_lt(max(abs(fit$model$mu[s, ] - truth$mu[s, ]) / se), 4, label = sprintf("state %d", s))
  }
  expect_lt(max(abs(fit$model$sigma - truth$sigma)), 0.2)
  expect_lt(max(abs(fit$model$trans_seq - truth$trans_seq)), 0.05)
  expect_lt(max(abs(fit$model$trans_div - truth$trans_div)), 0.2)
  # The fit scores the data at least as well as the truth does.
  truth_loglik <- em_fit(truth, em_trees(parents, obs), max_iter = 0L)$loglik
  expect_gt(max(fit$loglik), truth_loglik)
})

test_that("the log-likelihood never decreases with missing values, for every option", {
  set.seed(305)
  parents <- lapply(c(120, 80, 3, 1), em_lineage_tree, cycle = 4)
  cases <- list(list(covariance = "full", ridge = 0), list(covariance = "diagonal", ridge = 0.1),
                list(covariance = "tied", ridge = 0), list(M = 4))
  for (case in cases) {
    M <- if (is.null(case$M)) 0 else case$M
    start <- em_start(3, D = 3, M = M)
    obs <- em_hide(em_random_obs(parents, D = 3, M = M, sd = 1.5), 0.25,
                   whole = list(c(1, 1), c(2, 7)))
    opt <- case[names(case) != "M"]
    fit <- do.call(em_fit, c(list(start, em_trees(parents, obs), max_iter = 40L), opt))
    label <- paste(unlist(case), collapse = " ")
    expect_identical(fit$status, "ok", label = label)
    expect_length(fit$loglik, 41)
    expect_true(all(diff(fit$loglik) >= -1e-9 * abs(fit$loglik[-1])), label = label)
    expect_gt(fit$loglik[41], fit$loglik[1])
  }
})
