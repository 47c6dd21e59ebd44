# Properties of multi-step EM fits through quillon_fit that hold exactly: units of a
# measurement, an offset of the data, the numbering of nodes and trees, and the monotone
# log-likelihood.

local_threads(2)

# A forest of random trees of the given sizes (each root with one child) and a last tree whose
# root divides at once.
em_forest <- function(sizes) {
  trees <- lapply(sizes, entry_random_tree)
  trees[[length(trees) + 1]] <- c(0L, 1L, 1L, 2L, 2L, 3L)
  trees
}

test_that("changing the units of a measurement scales the fit and shifts every log-likelihood", {
  set.seed(201)
  parents <- em_forest(c(15, 12))
  n <- sum(lengths(parents))
  start <- em_start(2, D = 2)
  obs <- em_random_obs(parents, D = 2)
  cases <- expand.grid(c = c(0.01, 1000, -1000), covariance = c("full", "diagonal", "tied"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    c <- cases$c[i]
    scale <- c(c, 1)  # the first measurement in new units
    scaled_start <- start
    scaled_start$mu <- sweep(start$mu, 2, scale, `*`)
    scaled_start$sigma <- start$sigma * as.vector(outer(scale, scale))
    scaled_obs <- lapply(obs, function(x) x * scale)
    label <- sprintf("c=%g %s", c, cases$covariance[i])
    base <- em_fit(start, em_trees(parents, obs), max_iter = 8L, ridge = 0.1,
                   covariance = cases$covariance[i])
    moved <- em_fit(scaled_start, em_trees(parents, scaled_obs), max_iter = 8L, ridge = 0.1,
                    covariance = cases$covariance[i])
    expect_length(base$loglik, 9)
    expect_equal(moved$loglik, base$loglik - n * log(abs(c)), tolerance = 1e-8, label = label)
    expect_equal(moved$tree_loglik, base$tree_loglik - lengths(parents) * log(abs(c)),
                 tolerance = 1e-8, label = label)
    expect_equal(unname(moved$model$mu), sweep(unname(base$model$mu), 2, scale, `*`),
                 tolerance = 1e-8, label = label)
    expect_equal(unname(moved$model$sigma),
                 unname(base$model$sigma) * as.vector(outer(scale, scale)), tolerance = 1e-8,
                 label = label)
    for (block in c("init", "trans_seq", "trans_div")) {
      expect_equal(unname(moved$model[[block]]), unname(base$model[[block]]), tolerance = 1e-8,
                   label = paste(label, block))
    }
  }
})

test_that("data far from zero fit as well as centred data", {
  set.seed(202)
  parents <- em_forest(c(20, 14))
  start <- em_start(2, D = 2)
  obs <- em_random_obs(parents, D = 2)
  offset <- 1e8
  far_start <- start
  far_start$mu <- start$mu + offset
  far_obs <- lapply(obs, function(x) x + offset)
  for (covariance in c("full", "diagonal", "tied")) {
    for (ridge in c(0, 0.1)) {
      label <- sprintf("%s ridge=%g", covariance, ridge)
      near <- em_fit(start, em_trees(parents, obs), max_iter = 10L, ridge = ridge,
                     covariance = covariance)
      far <- em_fit(far_start, em_trees(parents, far_obs), max_iter = 10L, ridge = ridge,
                    covariance = covariance)
      expect_identical(far$status, "ok", label = label)
      expect_equal(far$loglik, near$loglik, tolerance = 1e-6, label = label)
      expect_equal(unname(far$model$mu) - offset, unname(near$model$mu), tolerance = 1e-6,
                   label = label)
      expect_equal(unname(far$model$sigma), unname(near$model$sigma), tolerance = 1e-6,
                   label = label)
    }
  }
})

# Node u of the renumbered tree is node order[u] of the original.
em_renumber <- function(parents, order) {
  as.integer(c(0L, match(parents[order[-1]], order)))
}

test_that("exchangeable and independent fits ignore which daughter is first and the tree order", {
  set.seed(203)
  parents <- em_forest(c(16, 16, 10))
  orders <- lapply(parents, entry_listing_order)
  renumbered <- Map(em_renumber, parents, orders)
  # The renumbering makes some second daughters first.
  first_daughter <- function(p) vapply(which(tabulate(p, length(p)) == 2),
                                       function(m) which(p == m)[1], 1L)
  swapped <- sum(unlist(Map(function(p, q, o) {
    !(o[first_daughter(q)] %in% first_daughter(p))
  }, parents, renumbered, orders)))
  expect_gt(swapped, 1)
  reversed <- rev(seq_along(parents))
  for (M in c(0, 3)) {
    start <- em_start(3, D = 2, M = M)
    # A start that itself ignores the daughters' order.
    for (p in 1:3) {
      row <- matrix(start$trans_div[p, ], 3, 3)
      start$trans_div[p, ] <- as.vector((row + t(row)) / 2)
    }
    obs <- em_random_obs(parents, D = 2, M = M)
    moved_obs <- Map(function(x, o) if (M > 0) x[o] else x[, o, drop = FALSE], obs, orders)
    for (division in c("exchangeable", "independent", "ordered")) {
      label <- sprintf("M=%d %s", M, division)
      base <- em_fit(start, em_trees(parents, obs), max_iter = 10L, division = division)
      moved <- em_fit(start, em_trees(renumbered[reversed], moved_obs[reversed]),
                      max_iter = 10L, division = division)
      expect_identical(base$status, "ok", label = label)
      if (division == "ordered") {
        # The order matters here, so the renumbering does change the fit.
        expect_gt(abs(moved$loglik[11] - base$loglik[11]), 1e-6 * abs(base$loglik[11]))
        next
      }
      expect_equal(moved$loglik, base$loglik, tolerance = 1e-10, label = label)
      expect_equal(moved$tree_loglik, base$tree_loglik[reversed], tolerance = 1e-10,
                   label = label)
      em_expect_model(moved$model, base$model, 1e-10, label)
    }
  }
})

test_that("the log-likelihood never decreases over fifty steps", {
  set.seed(204)
  parents <- em_forest(c(30, 30, 25))
  options <- rbind(expand.grid(M = 0, covariance = c("full", "diagonal", "tied"),
                               division = c("ordered", "exchangeable", "independent"),
                               stringsAsFactors = FALSE),
                   expand.grid(M = 4, covariance = "full",
                               division = c("ordered", "exchangeable", "independent"),
                               stringsAsFactors = FALSE))
  for (i in seq_len(nrow(options))) {
    M <- options$M[i]
    start <- em_start(3, D = 2, M = M)
    obs <- em_random_obs(parents, D = 2, M = M)
    fit <- em_fit(start, em_trees(parents, obs), max_iter = 50L,
                  division = options$division[i], covariance = options$covariance[i])
    label <- paste(unlist(options[i, ]), collapse = " ")
    expect_identical(fit$status, "ok", label = label)
    L <- fit$loglik
    expect_gt(length(L), 20)
    drop <- max(L[-length(L)] - L[-1]) / abs(L[1])
    expect(drop <= 1e-8, sprintf("%s: the log-likelihood falls by %.3g (relative)", label, drop))
  }
})
