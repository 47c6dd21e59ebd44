# quillon_posterior and quillon_decode against exhaustive computations over every hidden-state
# assignment of small trees of every shape, the strains of decoded trees against their
# definition, ties, an extreme outlier and the thread count.

local_threads(2)

# K = 2, 3 by Gaussian D = 1, 2 and discrete with 3 symbols.
ip_grid <- rbind(expand.grid(K = 2:3, D = 1:2, M = 0), data.frame(K = 2:3, D = 0, M = 3))

test_that("posteriors, log-likelihoods and decoded states equal brute force on every shape", {
  set.seed(201)
  checked <- 0
  total <- 0
  for (shape in names(em_shapes)) {
    parents <- em_shapes[[shape]]
    for (g in seq_len(nrow(ip_grid))) {
      K <- ip_grid$K[g]
      M <- ip_grid$M[g]
      model <- em_start(K, ip_grid$D[g], M)
      obs <- em_random_obs(parents, ip_grid$D[g], M)
      trees <- em_trees(parents, obs)
      label <- sprintf("%s K=%d D=%d M=%d", shape, K, ip_grid$D[g], M)
      brute <- em_brute_forest(model, parents, obs)
      post <- em_posterior(model, trees)
      expect_equal(post$loglik, brute$tree_loglik, tolerance = 1e-10, label = label)
      expect_equal(post$total, sum(brute$tree_loglik), tolerance = 1e-10, label = label)
      expect_length(post$posterior, length(parents))
      decoded <- em_decode(model, trees)
      expect_length(decoded, length(parents))
      for (t in seq_along(parents)) {
        n <- length(parents[[t]])
        expect_identical(dim(post$posterior[[t]]), c(n, K))
        expect_equal(post$posterior[[t]], brute$trees[[t]]$g, tolerance = 1e-10, label = label)
        path <- decoded[[t]]
        expect_true(is.integer(path) && identical(dim(path), c(n, 3L)), label = label)
        expect_identical(path[, 2:3, drop = FALSE], em_strains(parents[[t]]), label = label)
        # The decoded assignment scores the maximum, and is the arg max when that is unique.
        score <- em_log_joint(model, parents[[t]], obs[[t]], matrix(path[, 1], 1))
        top <- em_log_joint(model, parents[[t]], obs[[t]], matrix(brute$trees[[t]]$best, 1))
        expect_equal(score, top, tolerance = 1e-12, label = label)
        total <- total + 1
        if (brute$trees[[t]]$gap > 1e-6) {
          checked <- checked + 1
          expect_identical(path[, 1], as.integer(brute$trees[[t]]$best), label = label)
        }
      }
    }
  }
  expect_gt(checked, 0.8 * total)
})

test_that("larger trees: chains decode as a textbook Viterbi, strains follow divisions", {
  set.seed(202)
  model <- em_start(3, 2)
  chain <- c(0L, seq_len(59))
  lineages <- c(lapply(c(40, 60, 80), em_lineage_tree, cycle = 3),
                lapply(c(30, 50), entry_random_tree), list(c(0L, 1L, 1L, 2L, 2L, 3L, 3L)))
  parents <- c(list(chain), lineages)
  obs <- em_random_obs(parents, 2)
  decoded <- em_decode(model, em_trees(parents, obs))
  lik <- entry_likelihoods(em_entry_model(model), obs[[1]])
  expect_identical(decoded[[1]][, 1], as.integer(entry_viterbi_chain(em_entry_model(model), lik)))
  expect_true(all(decoded[[1]][, 2:3] == 0L))
  for (t in seq_along(parents)) {
    expect_identical(decoded[[t]][, 2:3], em_strains(parents[[t]]))
  }
  # The rule itself on the last tree, written out: the root divides into strains 1 and 2, whose
  # daughters open 3, 4 (below node 2) and 5, 6 (below node 3).
  expect_identical(decoded[[length(parents)]][, 2:3],
                   cbind(0:6, c(0L, 0L, 0L, 1L, 1L, 2L, 2L)))
})

test_that("ties decode to the lowest state", {
  # Uniform transitions make every node's decoding its own arg max: states 2 and 3 (and in the
  # first cases all states) are identical, so every node ties and must take the lowest one.
  uniform <- function(model) {
    K <- length(model$init)
    model$init <- rep(1 / K, K)
    model$trans_seq <- matrix(1 / K, K, K)
    model$trans_div <- matrix(1 / K^2, K, K^2)
    model
  }
  set.seed(203)
  same <- uniform(em_start(3, 2))
  same$mu[] <- 0.5
  same$sigma[, , 2:3] <- same$sigma[, , 1]
  apart <- same
  apart$mu[1, ] <- -20
  symbols <- uniform(em_start(3, M = 4))
  symbols$emission[] <- rep(symbols$emission[1, ], each = 3)
  split_symbols <- symbols
  split_symbols$emission[1, ] <- c(0.7, 0.1, 0.1, 0.1)
  split_symbols$emission[2:3, ] <- rep(c(0.1, 0.3, 0.3, 0.3), each = 2)
  cases <- list(
    list(model = same, far = FALSE, expected = function(x) rep(1L, ncol(x))),
    list(model = symbols, far = FALSE, expected = function(x) rep(1L, length(x))),
    list(model = apart, far = TRUE, expected = function(x) ifelse(x[1, ] < -10, 1L, 2L)),
    list(model = split_symbols, far = FALSE, expected = function(x) ifelse(x == 1, 1L, 2L)))
  parents <- c(em_shapes$mixed_forest, em_shapes$nested_divisions)
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    discrete <- !is.null(case$model$emission)
    obs <- em_random_obs(parents, D = 2, M = if (discrete) 4 else 0)
    if (case$far) {
      obs <- lapply(obs, function(x) x - 20 * (stats::runif(ncol(x)) < 0.5)[col(x)])
    }
    decoded <- em_decode(case$model, em_trees(parents, obs))
    for (t in seq_along(parents)) {
      expect_identical(decoded[[t]][, 1], case$expected(obs[[t]]), label = sprintf("case %d", i))
    }
  }
})

test_that("an outlier a million standard deviations away keeps finite posteriors and decodes", {
  set.seed(204)
  parents <- c(em_shapes$nested_divisions, em_shapes$root_divides)
  for (g in which(ip_grid$M == 0)) {
    K <- ip_grid$K[g]
    D <- ip_grid$D[g]
    model <- em_start(K, D)
    obs <- em_random_obs(parents, D)
    # Node 4 of the first tree sits 1e6 standard deviations of state 1 above its mean; with
    # D = 2 node 2 of the second tree is far away in its observed component only.
    obs[[1]][, 4] <- model$mu[1, ] + 1e6 * sqrt(diag(matrix(model$sigma[, , 1], D, D)))
    obs[[2]][1, 2] <- -1e6 * sqrt(model$sigma[1, 1, 2])
    if (D == 2) obs[[2]][2, 2] <- NA
    label <- sprintf("K=%d D=%d", K, D)
    trees <- em_trees(parents, obs)
    brute <- em_brute_forest(model, parents, obs)
    post <- em_posterior(model, trees)
    expect_true(all(is.finite(post$loglik)) && all(post$loglik < -1e10), label = label)
    expect_equal(post$loglik, brute$tree_loglik, tolerance = 1e-10, label = label)
    decoded <- em_decode(model, trees)
    for (t in seq_along(parents)) {
      expect_true(all(is.finite(post$posterior[[t]])), label = label)
      expect_equal(rowSums(post$posterior[[t]]), rep(1, length(parents[[t]])), tolerance = 1e-12)
      expect_equal(post$posterior[[t]], brute$trees[[t]]$g, tolerance = 1e-10, label = label)
      expect_gt(brute$trees[[t]]$gap, 1e-6)
      expect_identical(decoded[[t]][, 1], as.integer(brute$trees[[t]]$best), label = label)
    }
  }
})

test_that("posteriors and decoding do not depend on the thread count", {
  set.seed(205)
  sizes <- sample(c(1, 2, 3, 8, 25, 60), 40, replace = TRUE)
  parents <- lapply(sizes, em_lineage_tree, cycle = 3)
  for (M in c(0, 3)) {
    model <- em_start(3, D = 2, M = M)
    trees <- em_trees(parents, em_hide(em_random_obs(parents, D = 2, M = M), 0.2))
    hmt_threads(1)
    one <- list(em_posterior(model, trees), em_decode(model, trees))
    hmt_threads(2)
    two <- list(em_posterior(model, trees), em_decode(model, trees))
    expect_identical(two, one)
  }
})
