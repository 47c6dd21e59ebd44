# quillon_posterior, quillon_decode and quillon_fit on a product of measurement families
# (control$type with several names, the model's blocks per family in $parts, obs[[t]] a list of
# measurements per family): node posteriors, log-likelihoods, decoded states and one EM step
# against brute force over every hidden assignment of small trees; malformed lists are refused
# by their path.

mixed_types <- c("gaussian", "poisson", "discrete")

# A chain, a division, and two trees with both (the second daughter continuing, then dividing).
mixed_parents <- list(c(0L, 1L, 2L, 3L, 4L), c(0L, 1L, 1L), c(0L, 1L, 1L, 3L, 4L),
                      c(0L, 1L, 2L, 2L, 3L, 3L))

# K = 2: a full-covariance Gaussian of 2 columns, a Poisson column and 3 symbols.
mixed_model <- function() {
  m <- em_start(2, D = 2)
  list(init = m$init, trans_seq = m$trans_seq, trans_div = m$trans_div,
       parts = list(list(mu = m$mu, sigma = m$sigma), list(lambda = matrix(c(1.5, 6), 2, 1)),
                    list(emission = em_start(2, M = 3)$emission)))
}

# Measurements of every family on every node, some missing: one Gaussian component, a whole
# Gaussian vector, a count, a symbol, and every value of one node.
mixed_trees <- function() {
  obs <- lapply(mixed_parents, function(p) {
    n <- length(p)
    list(matrix(stats::rnorm(2 * n, sd = 2), 2, n), matrix(stats::rpois(n, 3), 1, n),
         sample.int(3, n, replace = TRUE))
  })
  obs[[1]][[1]][2, 3] <- NA
  obs[[4]][[1]][, 2] <- NA
  obs[[1]][[2]][1, 4] <- NA
  obs[[4]][[3]][5] <- NA
  obs[[3]][[1]][, 4] <- NA
  obs[[3]][[2]][1, 4] <- NA
  obs[[3]][[3]][4] <- NA
  list(parent = mixed_parents, obs = obs)
}

mixed_call <- function(entry, first, trees, control = em_control(type = mixed_types)) {
  .Call(entry, first, trees, control, PACKAGE = "quillon")
}

test_that("posteriors, log-likelihoods and decoded states of a product equal brute force", {
  set.seed(311)
  model <- mixed_model()
  trees <- mixed_trees()
  brute <- em_brute_forest(model, trees$parent, trees$obs)
  post <- mixed_call("quillon_posterior", model, trees)
  expect_equal(post$loglik, brute$tree_loglik, tolerance = 1e-10)
  expect_equal(post$total, brute$loglik, tolerance = 1e-10)
  decoded <- mixed_call("quillon_decode", model, trees)
  for (t in seq_along(mixed_parents)) {
    expect_equal(post$posterior[[t]], brute$trees[[t]]$g, tolerance = 1e-10, label = t)
    expect_gt(brute$trees[[t]]$gap, 1e-6)
    expect_identical(decoded[[t]][, 1], as.integer(brute$trees[[t]]$best), label = t)
  }
})

test_that("one EM step of a product re-estimates every family from the exact posteriors", {
  set.seed(312)
  start <- mixed_model()
  trees <- mixed_trees()
  control <- em_control(type = mixed_types, ridge = 0.05)
  fit <- mixed_call("quillon_fit", list(start), trees, control)[[1]]
  expect_identical(fit$status, "ok")
  of <- function(i) lapply(trees$obs, `[[`, i)
  stats <- em_brute_forest(start, trees$parent, trees$obs)
  gauss <- em_reference_mstep(stats, of(1), 2, ridge = 0.05,
                              model = c(start[1:3], start$parts[[1]]))
  symbols <- em_reference_mstep(stats, of(3), 2, M = 3, model = start$parts[[3]])
  # The rates: means of the counts weighted by the posteriors, over the nodes with a count.
  g <- do.call(rbind, mixed_call("quillon_posterior", start, trees, control)$posterior)
  counts <- unlist(lapply(of(2), as.vector))
  seen <- !is.na(counts)
  lambda <- matrix(colSums(g[seen, ] * counts[seen]) / colSums(g[seen, ]), 2, 1)
  expected <- c(gauss[c("init", "trans_seq", "trans_div")],
                list(parts = list(gauss[c("mu", "sigma")], list(lambda = lambda),
                                  symbols["emission"])))
  expect_equal(fit$model, expected, tolerance = 1e-10)
  after <- em_brute_forest(expected, trees$parent, trees$obs)
  expect_equal(fit$loglik, c(stats$loglik, after$loglik), tolerance = 1e-10)
  expect_equal(fit$tree_loglik, after$tree_loglik, tolerance = 1e-10)
  # The fitted model is read back as it comes.
  expect_equal(mixed_call("quillon_posterior", fit$model, trees, control)$total,
               after$loglik, tolerance = 1e-10)
})

test_that("malformed products are refused with the path of the element", {
  set.seed(313)
  model <- mixed_model()
  trees <- mixed_trees()
  control <- em_control(type = mixed_types)
  bad_start <- model
  bad_start$parts[[1]]$sigma <- bad_start$parts[[1]]$sigma[, , 1, drop = FALSE]
  # entry, arguments, the error's beginning
  cases <- list(
    list("quillon_posterior", list(model, trees, em_control(type = c("gaussian", "poison"))),
         "quillon_posterior: control$type[[2]]: must be \"gaussian\", \"discrete\", "),
    list("quillon_decode", list(model, trees, em_control(type = mixed_types[1:2])),
         "quillon_decode: model$parts: must be a list of 2 lists of blocks, one per name"),
    list("quillon_posterior", list(model[1:3], trees, control),
         "quillon_posterior: model$parts: is missing"),
    list("quillon_posterior", list(model, trees, em_control(type = "gaussian")),
         "quillon_posterior: model$mu: is missing"),
    list("quillon_posterior", list(within(model, parts[[3]] <- "emission"), trees, control),
         "quillon_posterior: model$parts[[3]]: must be a list"),
    list("quillon_decode", list(within(model, parts[[1]]$sigma <- NULL), trees, control),
         "quillon_decode: model$parts[[1]]$sigma: is missing"),
    list("quillon_posterior", list(within(model, parts[[2]]$lambda <- c(1, 2)), trees, control),
         "quillon_posterior: model$parts[[2]]$lambda: must be a matrix with one row per state"),
    list("quillon_fit", list(list(model, bad_start), trees, control),
         "quillon_fit: starts[[2]]$parts[[1]]$sigma: must be a 2 x 2 x 2 array"),
    list("quillon_fit", list(list(model), within(trees, obs[[3]] <- obs[[3]][[1]]), control),
         "quillon_fit: trees$obs[[3]]: must be a list of 3 measurements, one per name"),
    list("quillon_posterior", list(model, within(trees, obs[[2]] <- obs[[2]][1:2]), control),
         "quillon_posterior: trees$obs[[2]]: must be a list of 3 measurements"),
    list("quillon_posterior", list(model, within(trees, obs[[4]][[1]] <- t(obs[[4]][[1]])),
                                   control),
         "quillon_posterior: trees$obs[[4]][[1]]: must be a 2 x 6 matrix"),
    list("quillon_decode", list(model, within(trees, obs[[1]][[2]] <- obs[[1]][[2]][1, ]),
                                control),
         "quillon_decode: trees$obs[[1]][[2]]: must be a 1 x 5 matrix"),
    list("quillon_posterior", list(model, within(trees, obs[[2]][[3]][2] <- 4L), control),
         "quillon_posterior: trees$obs[[2]][[3]]: symbol codes must be whole numbers from 1 to 3"),
    list("quillon_posterior", list(model, within(trees, obs[[2]][[2]][1, 3] <- -1), control),
         paste("quillon_posterior: trees$obs: element 2 of a tree: Poisson values must be whole",
               "numbers >= 0: column 1 of node 3 of tree 2 is -1")))
  for (case in cases) {
    expect_error(do.call(.Call, c(list(case[[1]]), case[[2]], list(PACKAGE = "quillon"))),
                 case[[3]], fixed = TRUE)
  }
})
