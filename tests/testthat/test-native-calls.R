# Exhaustive sum and max over every assignment of hidden states of a small tree: the node
# posteriors, the log-likelihood and the most probable states, with nothing taken from the
# message passing. parent[u] is the row of u's parent (NA for the root); the daughter with the
# smaller id is the first of the division pair; like[u, k] is the emission likelihood of node u
# in state k.
brute_force <- function(parent, model, like, ids) {
  K <- model$K
  n <- length(parent)
  grid <- as.matrix(expand.grid(rep(list(seq_len(K)), n)))
  kids <- lapply(seq_len(n), function(u) {
    k <- which(parent == u)
    k[order(ids[k])]
  })
  root <- which(is.na(parent))
  joint <- apply(grid, 1, function(s) {
    p <- model$init[s[root]] * prod(like[cbind(seq_len(n), s)])
    for (u in seq_len(n)) {
      k <- kids[[u]]
      if (length(k) == 1) p <- p * model$trans_seq[s[u], s[k]]
      if (length(k) == 2) p <- p * model$trans_div[s[u], (s[k[1]] - 1) * K + s[k[2]]]
    }
    p
  })
  post <- vapply(seq_len(K), function(k) {
    vapply(seq_len(n), function(u) sum(joint[grid[, u] == k]), 0) / sum(joint)
  }, numeric(n))
  list(loglik = log(sum(joint)), post = post, best = unname(grid[which.max(joint), ]))
}

gaussian_density <- function(x, mu, S) {
  d <- x - mu
  exp(-0.5 * sum(d * solve(S, d))) / sqrt((2 * pi)^length(x) * det(S))
}

random_rows <- function(rows, cols) {
  p <- matrix(stats::runif(rows * cols, 0.05, 1), rows)
  p / rowSums(p)
}

# One tree, rows shuffled, string ids: r -> m, m divides into d1 and d2, d1 -> f, d2 -> e. The
# second daughter, d2, is listed first.
one_division <- data.frame(
  tree = "cells",
  node = c("d2", "r", "e", "m", "f", "d1"),
  parent = c("m", NA, "d2", "r", "d1", "m"),
  gfp = c(1.2, -0.3, 2.5, 0.4, -1.1, 0.9),
  area = c(3.1, 2.2, 4.0, 2.8, 1.9, 3.3),
  stringsAsFactors = FALSE
)

random_gaussian_model <- function(K) {
  sigma <- array(0, c(2, 2, K))
  for (k in seq_len(K)) sigma[, , k] <- matrix(c(1 + k / 4, 0.3, 0.3, 0.8 + k / 5), 2)
  hmt_model(init = random_rows(1, K)[1, ], trans_seq = random_rows(K, K),
            trans_div = random_rows(K, K * K),
            mu = cbind(gfp = seq(-1, 2, length.out = K), area = seq(2, 4, length.out = K)),
            sigma = sigma)
}

test_that("posteriors and log-likelihood match exhaustive summation (Gaussian, K = 2 and 3)", {
  set.seed(7)
  rows <- match(one_division$parent, one_division$node)
  for (K in 2:3) {
    model <- random_gaussian_model(K)
    like <- t(vapply(seq_len(nrow(one_division)), function(u) {
      x <- c(one_division$gfp[u], one_division$area[u])
      vapply(seq_len(K), function(k) gaussian_density(x, model$mu[k, ], model$sigma[, , k]), 0)
    }, numeric(K)))
    truth <- brute_force(rows, model, like, one_division$node)
    res <- quillon:::native_posterior(model, hmt_lineage(one_division))
    at <- match(one_division$node, res$prob$node)
    expect_equal(unname(as.matrix(res$prob[at, as.character(seq_len(K))])), truth$post,
                 tolerance = 1e-9, info = K)
    expect_equal(unname(res$loglik), truth$loglik, tolerance = 1e-9, info = K)
    expect_equal(res$total, truth$loglik, tolerance = 1e-9, info = K)

    decoded <- quillon:::native_decode(model, hmt_lineage(one_division))
    expect_identical(decoded$state[match(one_division$node, decoded$node)], truth$best, info = K)
  }
})

test_that("posteriors match exhaustive summation for discrete symbols", {
  set.seed(8)
  K <- 3
  model <- hmt_model(init = random_rows(1, K)[1, ], trans_seq = random_rows(K, K),
                     trans_div = random_rows(K, K * K), emission = random_rows(K, 4))
  cells <- one_division[c("tree", "node", "parent")]
  cells$symbol <- c(4L, 1L, 2L, 2L, 3L, 1L)
  like <- t(model$emission[, cells$symbol])
  truth <- brute_force(match(cells$parent, cells$node), model, like, cells$node)
  lin <- hmt_lineage(cells)
  res <- quillon:::native_posterior(model, lin)
  at <- match(cells$node, res$prob$node)
  expect_equal(unname(as.matrix(res$prob[at, c("1", "2", "3")])), truth$post, tolerance = 1e-9)
  expect_equal(res$total, truth$loglik, tolerance = 1e-9)
  decoded <- quillon:::native_decode(model, lin)
  expect_identical(decoded$state[match(cells$node, decoded$node)], truth$best)
})

test_that("decoding reports strains with the user's ids", {
  set.seed(9)
  decoded <- quillon:::native_decode(random_gaussian_model(2), hmt_lineage(one_division))
  # Depth-first, daughters in the order of their ids (d1 first, although d2 is listed first).
  expect_identical(decoded$node, c("r", "m", "d1", "f", "d2", "e"))
  expect_identical(decoded$tree, rep("cells", 6))
  # Each daughter opens a strain (in that order); a continuing node stays in its parent's.
  expect_identical(decoded$strain, c(0L, 0L, 1L, 1L, 2L, 2L))
  expect_identical(decoded$parent_strain, c(0L, 0L, 0L, 1L, 0L, 2L))
})

test_that("the model's measurement names pick and order the lineage columns", {
  set.seed(10)
  model <- random_gaussian_model(2)
  swapped <- hmt_lineage(one_division[c("tree", "node", "parent", "area", "gfp")])
  expect_equal(quillon:::native_posterior(model, swapped)$total,
               quillon:::native_posterior(model, hmt_lineage(one_division))$total)
  renamed <- one_division
  names(renamed)[4:5] <- c("u", "v")
  expect_equal(quillon:::native_posterior(model, hmt_lineage(renamed))$total,
               quillon:::native_posterior(model, hmt_lineage(one_division))$total)
  expect_error(quillon:::native_posterior(model, hmt_lineage(one_division[1:4])),
               "the model has 2 measurements but the data have 1")
  coded <- transform(renamed, v = factor(v))
  expect_error(quillon:::native_posterior(model, hmt_lineage(coded, measurements = c("u", "v"))),
               "measurement 'v' is a factor; a Gaussian model needs numeric")
})

well_separated <- function() {
  hmt_model(init = c(0.5, 0.5),
            trans_seq = matrix(c(0.95, 0.05, 0.05, 0.95), 2),
            trans_div = rbind(c(0.8, 0.1, 0.05, 0.05), c(0.05, 0.05, 0.1, 0.8)),
            mu = cbind(gfp = c(0, 5), area = c(0, 0)), sigma = diag(2))
}

test_that("decoding a simulated lineage recovers the hidden states", {
  model <- well_separated()
  sim <- hmt_simulate(model, n_trees = 3, generations = 3, frames = 8, seed = 1)
  decoded <- quillon:::native_decode(model, hmt_lineage(sim))
  expect_identical(paste(decoded$tree, decoded$node), paste(sim$tree, sim$node))
  expect_gt(mean(decoded$state == sim$state), 0.95)
})

test_that("training starts from the posterior log-likelihood and returns a valid model", {
  model <- well_separated()
  sim <- hmt_simulate(model, n_trees = 2, generations = 2, frames = 6, seed = 2)
  lin <- hmt_lineage(sim)
  expect_silent(run <- quillon:::native_train(model, lin, verbose = FALSE))
  expect_s3_class(run$model, "hmt_model")
  expect_equal(run$loglik[1], quillon:::native_posterior(model, lin)$total, tolerance = 1e-9)
  expect_identical(colnames(run$model$mu), c("gfp", "area"))
  expect_output(quillon:::native_train(model, lin, verbose = TRUE), "Log-Likelihood: -[0-9]+")

  em <- matrix(c(0.7, 0.2, 0.1, 0, 0.1, 0.2, 0.6, 0.1), 2, byrow = TRUE,
               dimnames = list(NULL, c("a", "b", "c", "d")))
  discrete <- hmt_model(model$init, model$trans_seq, model$trans_div, emission = em)
  symbols <- hmt_simulate(discrete, n_trees = 2, generations = 2, frames = 6, seed = 3)
  symbols$symbol <- factor(symbols$symbol, levels = c("a", "b", "c", "d"))
  drun <- quillon:::native_train(discrete, hmt_lineage(symbols, measurements = "symbol"),
                                 verbose = FALSE)
  # The trained table has one column per symbol of the model, also when the largest symbol
  # never occurs.
  expect_identical(dim(drun$model$emission), c(2L, 4L))
  expect_identical(colnames(drun$model$emission), c("a", "b", "c", "d"))
  expect_equal(unname(rowSums(drun$model$emission)), c(1, 1))
})

test_that("trees the native code cannot use are refused in decoding and left out elsewhere", {
  model <- well_separated()
  good <- hmt_simulate(model, n_trees = 1, generations = 2, frames = 5, seed = 4)
  cells <- rbind(
    transform(good, tree = "good"),
    data.frame(tree = "fork", node = 1:3, parent = c(NA, 1, 1), gfp = 1:3, area = 0, state = 1),
    data.frame(tree = "solo", node = 1, parent = NA, gfp = 0, area = 0, state = 1)
  )
  lin <- hmt_lineage(cells)
  expect_error(quillon:::native_decode(model, lin),
               "the root of tree 'fork' divides at once; tree 'solo' is a single node")
  res <- quillon:::native_posterior(model, lin)
  expect_true(all(is.na(res$prob[res$prob$tree != "good", c("1", "2")])))
  expect_true(is.nan(res$loglik[["fork"]]) && is.nan(res$loglik[["solo"]]))
  expect_equal(res$total, quillon:::native_posterior(model, lin[1])$total)
  expect_equal(quillon:::native_train(model, lin, verbose = FALSE)$loglik,
               quillon:::native_train(model, lin[1], verbose = FALSE)$loglik)
  expect_error(quillon:::native_train(model, lin[2:3], verbose = FALSE), "no tree can be used")
})

test_that("discrete data beyond the model's symbols are refused before the native call", {
  em <- matrix(c(0.5, 0.5, 0.5, 0.5), 2)
  m <- hmt_model(c(0.5, 0.5), diag(2), rbind(c(1, 0, 0, 0), c(0, 0, 0, 1)), emission = em)
  cells <- data.frame(tree = 1, node = 1:3, parent = c(NA, 1, 2), s = c(1, 3, 2))
  expect_error(quillon:::native_decode(m, hmt_lineage(cells)), "symbol 3 but the model has only 2")
})

test_that("named symbols are matched by name when the data order their levels differently", {
  em <- matrix(c(0.6, 0.3, 0.1, 0.1, 0.2, 0.7), 2, byrow = TRUE,
               dimnames = list(NULL, c("G1", "S", "M")))
  m <- hmt_model(c(0.5, 0.5), matrix(c(0.9, 0.1, 0.1, 0.9), 2),
                 rbind(c(0.7, 0.1, 0.1, 0.1), c(0.1, 0.1, 0.1, 0.7)), emission = em)
  phases <- c("G1", "G1", "S", "M", "M", "S")
  cells <- function(levels) {
    data.frame(tree = 1, node = 1:6, parent = c(NA, 1:5), phase = factor(phases, levels = levels))
  }
  same <- hmt_lineage(cells(c("G1", "S", "M")), measurements = "phase")
  reversed <- hmt_lineage(cells(c("M", "S", "G1")), measurements = "phase")
  expect_equal(quillon:::native_posterior(m, reversed)$total,
               quillon:::native_posterior(m, same)$total)
  expect_identical(quillon:::native_decode(m, reversed)$state,
                   quillon:::native_decode(m, same)$state)
  other <- hmt_lineage(cells(c("G1", "S", "M", "G2"))[c(1:5), ], measurements = "phase")
  expect_silent(quillon:::native_posterior(m, other))
  odd <- cells(c("G1", "S", "M", "G2"))
  odd$phase[6] <- "G2"
  expect_error(quillon:::native_posterior(m, hmt_lineage(odd, measurements = "phase")),
               "symbol 'G2', which is not among the model's symbols \\(G1, S, M\\)")
})

test_that("training that breaks down on an undefined likelihood gives a classed error", {
  trans <- list(init = c(0.5, 0.5), trans_seq = matrix(c(0.95, 0.05, 0.05, 0.95), 2),
                trans_div = rbind(c(0.8, 0.1, 0.05, 0.05), c(0.05, 0.05, 0.1, 0.8)))
  cells <- hmt_lineage(data.frame(tree = 1, node = 1:10, parent = c(NA, 1:9), s = rep(1:2, 5)))
  # State 2 emits only symbol 3, which never occurs: it loses all weight in the first M-step.
  lost <- do.call(hmt_model, c(trans, list(emission = rbind(c(0.5, 0.5, 0), c(0, 0, 1)))))
  err <- expect_error(quillon:::native_train(lost, cells, verbose = FALSE),
                      "training broke down: the log-likelihood is undefined from iteration 2")
  expect_s3_class(err, "quillon_training_breakdown")
  # Symbol 2 is impossible in every state.
  impossible <- do.call(hmt_model, c(trans, list(emission = rbind(c(1, 0, 0), c(0, 0, 1)))))
  expect_error(quillon:::native_train(impossible, cells, verbose = FALSE),
               "starting model gives the data zero likelihood",
               class = "quillon_training_breakdown")
})

test_that("symbols that are numbers are matched by value, by the data's or the model's names", {
  trans <- list(init = c(0.5, 0.5), trans_seq = matrix(c(0.9, 0.1, 0.1, 0.9), 2),
                trans_div = rbind(c(0.7, 0.1, 0.1, 0.1), c(0.1, 0.1, 0.1, 0.7)))
  em <- rbind(c(0.6, 0.3, 0.1, 0), c(0.1, 0.2, 0.3, 0.4))
  numbered <- do.call(hmt_model, c(trans, list(emission = em)))
  # The same model with its symbols in another order, named by their numbers, as a fit to a
  # factor of numbers gives.
  reordered <- em[, c(3, 1, 4, 2)]
  colnames(reordered) <- c("3", "1", "4", "2")
  by_name <- do.call(hmt_model, c(trans, list(emission = reordered)))
  plain <- data.frame(tree = 1, node = 1:6, parent = c(NA, 1:5), s = c(2L, 2L, 3L, 4L, 4L, 3L))
  reference <- quillon:::native_posterior(numbered, hmt_lineage(plain))
  states <- quillon:::native_decode(numbered, hmt_lineage(plain))$state
  cases <- list(
    factor_of_numbers = list(numbered, transform(plain, s = factor(s))),
    model_named_by_numbers = list(by_name, plain),
    both_named = list(by_name, transform(plain, s = factor(s, levels = c(4, 3, 2))))
  )
  for (name in names(cases)) {
    lin <- hmt_lineage(cases[[name]][[2]], measurements = "s")
    model <- cases[[name]][[1]]
    expect_equal(quillon:::native_posterior(model, lin)$total, reference$total, info = name)
    expect_identical(quillon:::native_decode(model, lin)$state, states, info = name)
  }
  plain$s[6] <- 5L
  expect_error(quillon:::native_posterior(by_name, hmt_lineage(plain)),
               "symbol '5', which is not among the model's symbols \\(3, 1, 4, 2\\)")
})

test_that("a covariance the trainer cannot invert is a training breakdown", {
  # Only states 1 and 2 occur in these few nodes, so the third state of the start loses them.
  data <- hmt_simulate(three_state_model(), n_trees = 2, generations = 1, frames = 4, seed = 8)
  lin <- hmt_lineage(data, measurements = c("size", "intensity"))
  expect_error(quillon:::native_train(three_state_model(), lin, verbose = FALSE),
               "training broke down: Error in LU-Decomposition of covariance matrix. \\(a state's",
               class = "quillon_training_breakdown")
})
