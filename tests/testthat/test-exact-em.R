# quillon_fit against independent computations: one EM step equals the M-step written out from
# brute-force marginals on small trees of every shape, and several steps on chains equal a
# textbook Baum-Welch. The references are first checked against each other.

local_threads(2)

# The small forests of every shape are em_shapes (helper-em-reference.R).

test_that("the brute-force E-step agrees with chain forward-backward and with RWrapperPosterior", {
  set.seed(101)
  for (case in list(list(K = 3, D = 2, M = 0), list(K = 2, D = 0, M = 4))) {
    start <- em_start(case$K, case$D, case$M)
    chains <- list(c(0L, 1:5), c(0L, 1:2))
    obs <- em_random_obs(chains, case$D, case$M)
    brute <- em_brute_forest(start, chains, obs)
    textbook <- em_chain_baum_welch(start, obs)
    expect_equal(brute$loglik, textbook$loglik, tolerance = 1e-12)
    expect_equal(brute$g, textbook$gamma, tolerance = 1e-12)
    expect_equal(brute$seq, textbook$xi, tolerance = 1e-12)
    ref <- em_reference_mstep(brute, obs, case$K, M = case$M)
    for (block in names(textbook$model)) {
      expect_equal(ref[[block]], textbook$model[[block]], tolerance = 1e-12, label = block)
    }

    # Trees whose root has one child, which the posterior entry point scores.
    trees <- lapply(1:3, function(i) entry_random_tree(6))
    obs <- em_random_obs(trees, case$D, case$M)
    brute <- em_brute_forest(start, trees, obs)
    post <- entry_call("RWrapperPosterior",
                       entry_bm_args(em_entry_model(start), obs, lapply(trees, seq_along), trees))
    expect_equal(brute$tree_loglik, post$loglik, tolerance = 1e-12)
    expect_equal(brute$g, do.call(rbind, post$posterior), tolerance = 1e-12)
    # Division counts marginalise to the node marginals of mothers and of each daughter.
    mothers <- unlist(Map(function(p, offset) offset + which(tabulate(p, length(p)) == 2),
                          trees, cumsum(c(0, lengths(trees)))[seq_along(trees)]))
    daughters <- lapply(1:2, function(k) unlist(Map(function(p, offset) {
      offset + vapply(which(tabulate(p, length(p)) == 2), function(m) which(p == m)[k], 1L)
    }, trees, cumsum(c(0, lengths(trees)))[seq_along(trees)])))
    expect_gt(length(mothers), 0)
    expect_equal(apply(brute$div, 1, sum), colSums(brute$g[mothers, , drop = FALSE]))
    expect_equal(apply(brute$div, 2, sum), colSums(brute$g[daughters[[1]], , drop = FALSE]))
    expect_equal(apply(brute$div, 3, sum), colSums(brute$g[daughters[[2]], , drop = FALSE]))
  }
})

test_that("one EM step equals the M-step from brute-force marginals, for every shape and option", {
  # Gaussian: K = 2, 3 by D = 1, 2. Every division option and every covariance option runs
  # without and with a ridge (whose variances divide by the number of nodes N, not N - 1);
  # the M-step of the transitions does not depend on that of the covariances, so each run
  # pairs one of each. Discrete: K = 2, 3 with every division option.
  set.seed(102)
  grid <- rbind(expand.grid(K = 2:3, D = 1:2, M = 0), data.frame(K = 2:3, D = 0, M = 3))
  gaussian_runs <- data.frame(
    division = rep(c("ordered", "exchangeable", "independent"), 2),
    covariance = c("full", "diagonal", "tied", "tied", "full", "diagonal"),
    ridge = rep(c(0, 0.25), each = 3), stringsAsFactors = FALSE)
  discrete_runs <- data.frame(division = c("ordered", "exchangeable", "independent"),
                              stringsAsFactors = FALSE)
  for (shape in names(em_shapes)) {
    parents <- em_shapes[[shape]]
    for (g in seq_len(nrow(grid))) {
      K <- grid$K[g]
      D <- grid$D[g]
      M <- grid$M[g]
      start <- em_start(K, D, M)
      obs <- em_random_obs(parents, D, M)
      trees <- em_trees(parents, obs)
      stats <- em_brute_forest(start, parents, obs)
      runs <- if (M > 0) discrete_runs else gaussian_runs
      for (r in seq_len(nrow(runs))) {
        opt <- as.list(runs[r, , drop = FALSE])
        label <- sprintf("%s K=%d D=%d M=%d %s", shape, K, D, M,
                         paste(unlist(opt), collapse = " "))
        fit <- do.call(em_fit, c(list(start, trees, max_iter = 1L, tol = 0), opt))
        expect_identical(fit[c("status", "iterations", "converged")],
                         list(status = "ok", iterations = 1L, converged = FALSE), label = label)
        em_expect_one_step(fit, start, parents, obs, stats, opt, label)
      }
    }
  }
})

test_that("the iteration count, the stopping rule and the returned model follow the E-steps", {
  set.seed(103)
  parents <- em_shapes$mixed_forest
  for (M in c(0, 3)) {
    start <- em_start(3, D = if (M > 0) 0 else 2, M = M)
    obs <- em_random_obs(parents, D = 2, M = M)
    trees <- em_trees(parents, obs)
    ref <- em_reference_fit(start, parents, obs, steps = 3, division = "ordered")

    none <- em_fit(start, trees, max_iter = 0L, division = "ordered")
    expect_identical(none$iterations, 0L)
    expect_false(none$converged)
    expect_equal(none$loglik, ref$loglik[1], tolerance = 1e-10)
    for (block in names(start)) expect_equal(unname(none$model[[block]]), start[[block]])

    three <- em_fit(start, trees, max_iter = 3L, division = "ordered")
    expect_identical(three$iterations, 3L)
    expect_equal(three$loglik, ref$loglik, tolerance = 1e-10)
    expect_equal(three$tree_loglik, ref$tree_loglik, tolerance = 1e-10)
    em_expect_model(three$model, ref$model, 1e-9, sprintf("three steps M=%d", M))

    # A tolerance met at once: the first M-step is kept and the fit has converged.
    loose <- em_fit(start, trees, max_iter = 10L, tol = 1e6, division = "ordered")
    expect_true(loose$converged)
    expect_identical(loose$iterations, 1L)
    expect_equal(loose$loglik, ref$loglik[1:2], tolerance = 1e-10)

    # Starts fitted together give what each gives alone, in the order of the starts.
    other <- em_start(3, D = if (M > 0) 0 else 2, M = M)
    control <- em_control(type = if (M > 0) "discrete" else "gaussian", max_iter = 3L,
                          division = "ordered")
    both <- .Call("quillon_fit", list(other, start), trees, control, PACKAGE = "quillon")
    expect_length(both, 2)
    expect_identical(both[[1]], em_fit(other, trees, max_iter = 3L, division = "ordered"))
    expect_identical(both[[2]], three)
  }
})

test_that("starts on data sets of their own give what each gives alone, on any thread count", {
  set.seed(105)
  for (M in c(0, 3)) {
    D <- if (M > 0) 0 else 2
    # Other shapes, node counts and missing values: every set has its own variances and
    # patterns of missing components.
    sets <- lapply(em_shapes[c("mixed_forest", "nested_divisions", "chain")], function(parents) {
      em_trees(parents, em_hide(em_random_obs(parents, D = 2, M = M), 0.2))
    })
    starts <- lapply(seq_along(sets), function(i) em_start(3, D = D, M = M))
    settings <- list(max_iter = 6L, tol = 1e-9, ridge = 0.1, division = "ordered")
    alone <- Map(function(start, trees) do.call(em_fit, c(list(start, trees), settings)),
                 starts, sets)
    expect_true(any(vapply(alone, function(r) r$iterations > 1L, logical(1))))
    control <- c(do.call(em_control, c(list(type = if (M > 0) "discrete" else "gaussian"),
                                       settings)),
                 list(trees_per_start = TRUE))
    for (threads in 1:2) {
      hmt_threads(threads)
      together <- .Call("quillon_fit", unname(starts), unname(sets), control,
                        PACKAGE = "quillon")
      expect_identical(together, unname(alone))
    }
    # FALSE is the form with one tree set for every start.
    control$trees_per_start <- FALSE
    expect_identical(.Call("quillon_fit", starts[1], sets[[1]], control, PACKAGE = "quillon"),
                     alone[1])
  }
})

test_that("tree sets per start are checked as one tree set is, and must match the starts", {
  set.seed(106)
  parents <- em_shapes$mixed_forest
  trees <- em_trees(parents, em_random_obs(parents, D = 2))
  symbols <- em_trees(parents, em_random_obs(parents, M = 3))
  starts <- list(em_start(2, D = 2), em_start(2, D = 2))
  control <- c(em_control(), list(trees_per_start = TRUE))
  cases <- list(
    list(list(trees), "quillon_fit: trees: must be a list of 2 tree sets, one per start"),
    list(list(trees, trees, trees), "trees: must be a list of 2 tree sets"),
    list(trees[c("parent", "obs", "obs")], "trees: must be a list of 2 tree sets"),
    list(trees, "quillon_fit: trees[[1]]$parent: is missing"),
    list(list(trees, "trees"), "quillon_fit: trees[[2]]: must be a list"),
    list(list(trees, trees["parent"]), "quillon_fit: trees[[2]]$obs: is missing"),
    list(list(trees, em_trees(parents, em_random_obs(parents, D = 1))),
         "quillon_fit: trees[[2]]$obs[[1]]: must be a 2 x 4 matrix"),
    list(list(trees, em_trees(parents[1:2], em_random_obs(parents, D = 2))),
         "quillon_fit: trees[[2]]$obs: must be a list with one element per tree, as trees[[2]]$parent"),
    list(list(em_trees(list(c(0L, 2L)), list(matrix(0, 2, 2))), trees),
         "quillon_fit: trees[[1]]$parent[[1]]: node 2 must have a parent among the nodes before it"),
    list(list(trees, symbols), "quillon_fit: trees[[2]]$obs[[1]]: must be a 2 x 4 matrix")
  )
  for (case in cases) {
    expect_error(.Call("quillon_fit", starts, case[[1]], control, PACKAGE = "quillon"),
                 case[[2]], fixed = TRUE)
  }
  codes <- symbols
  codes$obs[[4]][2] <- 4L
  expect_error(.Call("quillon_fit", list(em_start(2, M = 3), em_start(2, M = 3)),
                     list(symbols, codes), c(em_control(type = "discrete"),
                                             list(trees_per_start = TRUE)),
                     PACKAGE = "quillon"),
               "quillon_fit: trees[[2]]$obs[[4]]: symbol codes must be whole numbers from 1 to 3",
               fixed = TRUE)
  for (flag in list(NA, "yes", c(TRUE, TRUE), 1)) {
    expect_error(.Call("quillon_fit", starts, list(trees, trees),
                       c(em_control(), list(trees_per_start = flag)), PACKAGE = "quillon"),
                 "quillon_fit: control$trees_per_start: must be TRUE or FALSE", fixed = TRUE)
  }
})

test_that("EM on chains equals a textbook Baum-Welch, step after step", {
  set.seed(104)
  chains <- list(c(0L, seq_len(39)), c(0L, seq_len(24)))
  for (M in c(0, 4)) {
    model <- em_start(3, D = 2, M = M)
    obs <- em_random_obs(chains, D = 2, M = M)
    fit <- em_fit(model, em_trees(chains, obs), max_iter = 4L, division = "ordered")
    loglik <- numeric(0)
    for (step in 1:4) {
      textbook <- em_chain_baum_welch(model, obs)
      loglik <- c(loglik, textbook$loglik)
      model <- c(textbook$model, list(trans_div = matrix(NA, 3, 9)))
    }
    loglik <- c(loglik, em_chain_baum_welch(model, obs)$loglik)
    expect_identical(fit$status, "ok")
    expect_equal(fit$loglik, loglik, tolerance = 1e-10)
    em_expect_model(fit$model, model, 1e-9, sprintf("chain M=%d", M))
  }
})
