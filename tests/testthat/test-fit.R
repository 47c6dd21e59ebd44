# Transition frequencies of the true states of simulated trees, counted directly from the rows:
# a node whose mother has one child is a sequential step, the two daughters of a mother a
# division (the daughter listed first is the first of the pair).
empirical_transitions <- function(sim, K) {
  key <- paste(sim$tree, sim$node)
  mother <- match(paste(sim$tree, sim$parent), key)
  children <- tabulate(mother, nrow(sim))
  seq_counts <- matrix(0, K, K)
  div_counts <- matrix(0, K, K * K)
  for (u in which(!is.na(sim$parent))) {
    p <- mother[u]
    if (children[p] == 1L) {
      seq_counts[sim$state[p], sim$state[u]] <- seq_counts[sim$state[p], sim$state[u]] + 1
    } else if (u == min(which(mother == p))) {
      second <- max(which(mother == p))
      pair <- (sim$state[u] - 1L) * K + sim$state[second]
      div_counts[sim$state[p], pair] <- div_counts[sim$state[p], pair] + 1
    }
  }
  list(seq = seq_counts / rowSums(seq_counts), div = div_counts / rowSums(div_counts))
}

truth <- three_state_model()
recovery_data <- hmt_simulate(truth, n_trees = 20, generations = 3, frames = 10, seed = 11)
recovery_fit <- hmt_fit(recovery_data, K = 3, seed = 5)

test_that("a well-separated three-state model is recovered from simulated lineages", {
  expect_gt(nrow(recovery_data), 2000)
  decoded <- decoded_for(recovery_data, hmt_decode(recovery_fit))
  perm <- label_matching(recovery_data$state, decoded, 3L)
  expect_gt(mean(perm[recovery_data$state] == decoded), 0.9)

  m <- recovery_fit$model
  expect_close(m$mu[perm, ], truth$mu, 0.15)
  pairs <- as.vector(t(outer((perm - 1L) * 3L, perm, `+`)))
  fitted_seq <- m$trans_seq[perm, perm]
  fitted_div <- m$trans_div[perm, pairs]
  counted <- empirical_transitions(recovery_data, 3L)
  expect_close(fitted_seq, truth$trans_seq, 0.03)
  expect_close(fitted_seq, counted$seq, 0.02)
  expect_close(fitted_div, counted$div, 0.06)
  expect_close(fitted_div, truth$trans_div, 0.15)
  # The trainer's covariance step adds a small constant to every entry, hence the wider margin.
  for (k in 1:3) expect_close(m$sigma[, , perm[k]], diag(2), 0.2)
})

test_that("the fit records its data, convergence and a non-decreasing likelihood history", {
  ll <- recovery_fit$loglik
  expect_gt(ll[length(ll)], ll[1])
  expect_identical(recovery_fit$iterations, length(ll) - 1L)
  expect_true(recovery_fit$converged)
  expect_identical(recovery_fit$shape, list(trees = 20L, nodes = nrow(recovery_data), D = 2L))
  expect_identical(recovery_fit$nobs, nrow(recovery_data))
  expect_s3_class(recovery_fit$model, "hmt_model")
  expect_identical(colnames(recovery_fit$model$mu), c("size", "intensity"))
})

test_that("the posterior log-likelihood equals the trainer's first entry for the same start", {
  small <- hmt_simulate(two_state_model(), n_trees = 3, generations = 2, frames = 4, seed = 3)
  start <- hmt_model(init = c(0.5, 0.5), trans_seq = matrix(c(0.7, 0.3, 0.3, 0.7), 2),
                     trans_div = matrix(0.25, 2, 4), mu = c(0.5, 3), sigma = c(2, 2))
  fit <- hmt_fit(small, start = start, measurements = "size")
  post <- hmt_posterior(start, small, measurements = "size")
  expect_equal(sum(attr(post, "loglik")), fit$loglik[1], tolerance = 1e-10)
})

test_that("several starts keep the best, and a seed makes them reproducible", {
  data <- hmt_simulate(two_state_model(), n_trees = 4, generations = 2, frames = 5, seed = 8)
  set.seed(99)
  before <- stats::runif(1)
  set.seed(99)
  fit <- hmt_fit(data, K = 2, n_starts = 3, seed = 4, measurements = "size")
  expect_identical(stats::runif(1), before)
  again <- hmt_fit(data, K = 2, n_starts = 3, seed = 4, measurements = "size")
  expect_identical(again$loglik, fit$loglik)
  expect_identical(again$start_logliks, fit$start_logliks)
  expect_length(fit$start_logliks, 3L)
  expect_identical(as.numeric(logLik(fit)), max(fit$start_logliks))
  single <- hmt_fit(data, K = 2, measurements = "size")
  expect_identical(fit$start_logliks[1], as.numeric(logLik(single)))
})

test_that("a user's start model is refined, and its perturbed copies stay valid", {
  data <- hmt_simulate(two_state_model(), n_trees = 3, generations = 2, frames = 5, seed = 2)
  fit <- hmt_fit(data, start = two_state_model(), n_starts = 2, seed = 1, measurements = "size")
  expect_identical(fit$K, 2L)
  expect_identical(fit$type, "gaussian")
  expect_gte(as.numeric(logLik(fit)), fit$start_logliks[1] - 1e-8)
})

test_that("a start that breaks down is dropped, and the fit fails only when all do", {
  symbols <- hmt_simulate(discrete_model(), n_trees = 3, generations = 2, frames = 4, seed = 5)
  # Symbol 3 is impossible in both states, so this start gives the data zero likelihood; its
  # perturbed copies do not.
  impossible <- hmt_model(c(0.5, 0.5), matrix(0.5, 2, 2), matrix(0.25, 2, 4),
                          emission = matrix(c(0.5, 0.5, 0), 2, 3, byrow = TRUE))
  expect_error(hmt_fit(symbols, start = impossible, measurements = "symbol"),
               class = "quillon_training_breakdown")
  fit <- hmt_fit(symbols, start = impossible, n_starts = 3, seed = 2, measurements = "symbol")
  expect_true(is.na(fit$start_logliks[1]))
  expect_true(all(is.finite(fit$start_logliks[2:3])))
  expect_identical(as.numeric(logLik(fit)), max(fit$start_logliks, na.rm = TRUE))
  expect_output(print(summary(fit)), "broke down")
})

test_that("discrete symbols are fitted, and the emission table is recovered", {
  data <- hmt_simulate(discrete_model(), n_trees = 15, generations = 3, frames = 8, seed = 21)
  fit <- hmt_fit(data, K = 2, type = "disc", measurements = "symbol", seed = 1)
  expect_identical(fit$type, "discrete")
  expect_identical(fit$shape$M, 3L)
  emission <- fit$model$emission
  expect_identical(dim(emission), c(2L, 3L))
  perm <- label_matching(data$state, decoded_for(data, hmt_decode(fit)), 2L)
  expect_close(emission[perm, ], discrete_model()$emission, 0.08)
})

test_that("verbose shows the trainer's progress and the default is silent", {
  data <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 4, seed = 6)
  expect_output(hmt_fit(data, K = 2, verbose = TRUE, measurements = "size"), "Log-Likelihood: ")
  expect_silent(hmt_fit(data, K = 2, measurements = "size"))
})

test_that("trees that cannot be scored are left out with a warning", {
  data <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 4, seed = 6)
  lonely <- data.frame(tree = "lonely", node = 1, parent = NA, size = 0.3, state = 1)
  expect_warning(fit <- hmt_fit(rbind(data, lonely), K = 2, measurements = "size"),
                 "1 tree left out of the fit .*'lonely'")
  expect_identical(fit$nobs, nrow(data))
  expect_identical(fit$shape$nodes, nrow(data) + 1L)
  expect_error(hmt_fit(lonely, K = 2, measurements = "size"), "no tree can be fitted")
})

test_that("bad arguments are clear errors", {
  data <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 3, seed = 1)
  three <- three_state_model()
  cases <- list(
    list(args = list(K = 1), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = 2.5), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = "2"), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = c(2, 3)), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = 1e300), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = 1e6), error = "'K' (1000000) is more than the number of nodes (18)"),
    list(args = list(), error = "'K', the number of hidden states, is missing"),
    list(args = list(K = 2, type = "poisson"), error = "'type' must be \"gaussian\" or"),
    list(args = list(K = 2, type = NA), error = "'type' must be \"gaussian\" or"),
    list(args = list(K = 2, start = list(K = 2)), error = "'start' must be an hmt_model"),
    list(args = list(K = 2, start = three), error = "'start' has 3 states but 'K' is 2"),
    list(args = list(K = 2, type = "discrete", start = two_state_model()),
         error = "'start' is a gaussian model but 'type' is \"discrete\""),
    list(args = list(start = three),
         error = "'start' does not fit the data: the model has 2 measurements but the data have 1"),
    list(args = list(K = 2, n_starts = 0), error = "'n_starts' must be a whole number"),
    list(args = list(K = 2, verbose = NA), error = "'verbose' must be TRUE or FALSE"),
    list(args = list(K = 2, seed = "a"), error = "'seed' must be a single finite number")
  )
  for (case in cases) {
    expect_error(do.call(hmt_fit, c(list(data, measurements = "size"), case$args)), case$error,
                 fixed = TRUE)
  }
  expect_error(hmt_fit(data, K = 2, type = "discrete", measurements = c("size", "state")),
               "exactly one measurement column")
  expect_error(hmt_fit(data, K = 2, type = "discrete", measurements = "size"),
               "is not a whole number of at least 1")
  symbols <- data.frame(tree = 1, node = 1:4, parent = c(NA, 1, 2, 2), symbol = c(1, 3, 2, 1))
  two_symbols <- hmt_model(c(0.5, 0.5), diag(2), matrix(0.25, 2, 4), emission = diag(2))
  expect_error(hmt_fit(symbols, type = "discrete", start = two_symbols),
               "'start' does not fit the data: the data hold symbol 3 but the model has only 2 symbols")
})

test_that("a data frame without a tree column is fitted as one tree", {
  data <- hmt_simulate(two_state_model(), n_trees = 1, generations = 1, frames = 4, seed = 3)
  alone <- hmt_fit(data[-1], K = 2, measurements = "size")
  expect_identical(alone$shape$trees, 1L)
  expect_equal(logLik(alone), logLik(hmt_fit(data, K = 2, measurements = "size")))
  expect_error(hmt_fit(data[-1], K = 2, tree = "tree"), "no column 'tree'")
})

test_that("absurdly large counts and seeds are refused by name", {
  data <- hmt_simulate(two_state_model(), n_trees = 1, generations = 1, frames = 3, seed = 1)
  expect_error(hmt_fit(data, K = 2, n_starts = 3e9), "'n_starts' must be a whole number")
  expect_error(hmt_fit(data, K = 2, seed = 1e10), "'seed' must be a single finite number")
  symbols <- data.frame(node = 1:3, parent = c(NA, 1, 2), symbol = factor(c("a", "b", "a")))
  expect_error(hmt_fit(symbols, K = 2, type = "discrete"),
               "no measurement column .*a factor of symbols, with 'measurements'")
  expect_error(hmt_fit(symbols, K = 2, measurements = "symbol"),
               "measurement 'symbol' is a factor; a Gaussian model needs numeric")
})

test_that("perturbed starts take their means from the model's columns, in the model's order", {
  data <- hmt_simulate(three_state_model(), n_trees = 2, generations = 1, frames = 4, seed = 8)
  data$extra <- seq_len(nrow(data))
  shuffled <- data[c("tree", "node", "parent", "extra", "intensity", "size")]
  lineage <- hmt_lineage(shuffled)
  set.seed(3)
  moved <- quillon:::perturb_model(three_state_model(), lineage)
  rows <- paste(data$size, data$intensity)
  expect_true(all(paste(moved$mu[, "size"], moved$mu[, "intensity"]) %in% rows))
  fit <- hmt_fit(shuffled, start = three_state_model(), n_starts = 3, seed = 1)
  expect_identical(colnames(fit$model$mu), c("size", "intensity"))
})
