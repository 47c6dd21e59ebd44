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
# The Gaussian likelihood of one node in every state, from the observed components only.
node_likelihoods <- function(x, model) {
  seen <- !is.na(x)
  vapply(seq_len(model$K), function(k) {
    if (!any(seen)) return(1)
    S <- model$sigma[seen, seen, k, drop = FALSE][, , 1]
    gaussian_density(x[seen], model$mu[k, seen], as.matrix(S))
  }, 0)
}

test_that("posteriors, log-likelihoods and decoding match exhaustive computation (Gaussian)", {
  set.seed(7)
  rows <- match(one_division$parent, one_division$node)
  gaps <- one_division
  gaps$gfp[c(2, 5)] <- NA
  gaps$area[c(2, 3)] <- NA
  for (K in 2:3) {
    model <- random_gaussian_model(K)
    for (cells in list(complete = one_division, gaps = gaps)) {
      like <- t(vapply(seq_len(nrow(cells)), function(u) {
        node_likelihoods(c(cells$gfp[u], cells$area[u]), model)
      }, numeric(K)))
      truth <- brute_force(rows, model, like, cells$node)
      post <- hmt_posterior(model, cells)
      expect_identical(post$node, cells$node)
      expect_equal(unname(as.matrix(post[-(1:2)])), truth$post, tolerance = 1e-9, info = K)
      expect_equal(unname(attr(post, "loglik")), truth$loglik, tolerance = 1e-9, info = K)
      lin <- hmt_lineage(cells, measurements = c("gfp", "area"))
      expect_equal(quillon:::native_posterior(model, lin)$total, truth$loglik, tolerance = 1e-9,
                   info = K)
      expect_identical(hmt_decode(model, cells)$state, truth$best, info = K)
    }
  }
})

test_that("posteriors and decoding match exhaustive computation for discrete symbols", {
  set.seed(8)
  K <- 3
  model <- hmt_model(init = random_rows(1, K)[1, ], trans_seq = random_rows(K, K),
                     trans_div = random_rows(K, K * K), emission = random_rows(K, 4))
  cells <- one_division[c("tree", "node", "parent")]
  for (symbol in list(c(4L, 1L, 2L, 2L, 3L, 1L), c(4L, NA, 2L, NA, 3L, 1L))) {
    cells$symbol <- symbol
    like <- t(model$emission[, ifelse(is.na(symbol), 1L, symbol)])
    like[is.na(symbol), ] <- 1
    truth <- brute_force(match(cells$parent, cells$node), model, like, cells$node)
    post <- hmt_posterior(model, cells, measurements = "symbol")
    expect_equal(unname(as.matrix(post[c("p_1", "p_2", "p_3")])), truth$post, tolerance = 1e-9)
    expect_equal(unname(attr(post, "loglik")), truth$loglik, tolerance = 1e-9)
    expect_identical(hmt_decode(model, cells, measurements = "symbol")$state, truth$best)
  }
})

test_that("trees of every shape are scored and decoded, each on its own", {
  set.seed(11)
  model <- random_gaussian_model(2)
  forest <- rbind(
    one_division,
    data.frame(tree = "fork", node = c("x", "y", "z"), parent = c(NA, "x", "x"),
               gfp = c(0.5, 1.5, NA), area = c(2, NA, 3)),
    data.frame(tree = "solo", node = "s", parent = NA, gfp = NA, area = 2.5)
  )
  post <- hmt_posterior(model, forest)
  decoded <- hmt_decode(model, forest)
  for (key in unique(forest$tree)) {
    rows <- which(forest$tree == key)
    cells <- forest[rows, ]
    like <- t(vapply(seq_len(nrow(cells)), function(u) {
      node_likelihoods(c(cells$gfp[u], cells$area[u]), model)
    }, numeric(2)))
    truth <- brute_force(match(cells$parent, cells$node), model, like, cells$node)
    expect_equal(unname(as.matrix(post[rows, c("p_1", "p_2")])),
                 matrix(truth$post, length(rows)), tolerance = 1e-9, info = key)
    expect_equal(attr(post, "loglik")[[key]], truth$loglik, tolerance = 1e-9, info = key)
    expect_identical(decoded$state[rows], truth$best, info = key)
  }
  lin <- hmt_lineage(forest, measurements = c("gfp", "area"))
  expect_equal(quillon:::native_posterior(model, lin)$total, sum(attr(post, "loglik")),
               tolerance = 1e-12)
})

test_that("decoding reports segments with the user's ids, in the input order", {
  set.seed(9)
  decoded <- hmt_decode(random_gaussian_model(2), one_division)
  expect_identical(decoded$node, one_division$node)
  expect_identical(decoded$tree, rep("cells", 6))
  # Depth-first, daughters in the order of their ids: r, m, d1, f, d2, e. Each daughter opens a
  # segment (d1 the first, although d2 is listed first); a continuing node stays in its parent's.
  expect_identical(setNames(decoded$segment, decoded$node),
                   c(d2 = 2L, r = 0L, e = 2L, m = 0L, f = 1L, d1 = 1L))
  expect_identical(setNames(decoded$parent_segment, decoded$node),
                   c(d2 = 0L, r = 0L, e = 2L, m = 0L, f = 1L, d1 = 0L))
})

test_that("the model's measurement names pick and order the lineage columns, by name only", {
  set.seed(10)
  model <- random_gaussian_model(2)
  reference <- attr(hmt_posterior(model, one_division), "loglik")
  swapped <- one_division[c("tree", "node", "parent", "area", "gfp")]
  expect_equal(attr(hmt_posterior(model, swapped), "loglik"), reference)
  swapped_lineage <- hmt_lineage(swapped, measurements = c("area", "gfp"))
  expect_equal(attr(hmt_posterior(model, swapped_lineage), "loglik"), reference)
  renamed <- one_division
  names(renamed)[4:5] <- c("u", "v")
  expect_error(hmt_posterior(model, renamed), "the model's measurement 'gfp' is not a column")
  expect_error(hmt_posterior(model, hmt_lineage(renamed, measurements = c("u", "v"))),
               "the model's measurement 'gfp' is not among the measurements of the data \\(u, v\\)")
  expect_error(hmt_posterior(model, hmt_lineage(one_division[1:4], measurements = "gfp")),
               "the model's measurement 'area' is not among the measurements of the data \\(gfp\\)")
  coded <- transform(one_division, area = factor(area))
  expect_error(hmt_posterior(model, coded),
               "measurement 'area' is a factor; a Gaussian model needs numeric")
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
  decoded <- hmt_decode(model, sim)
  expect_identical(paste(decoded$tree, decoded$node), paste(sim$tree, sim$node))
  expect_gt(mean(decoded$state == sim$state), 0.95)
})

test_that("discrete data beyond the model's symbols are refused before the native call", {
  em <- matrix(c(0.5, 0.5, 0.5, 0.5), 2)
  m <- hmt_model(c(0.5, 0.5), diag(2), rbind(c(1, 0, 0, 0), c(0, 0, 0, 1)), emission = em)
  cells <- data.frame(tree = 1, node = 1:3, parent = c(NA, 1, 2), s = c(1, 3, 2))
  expect_error(hmt_decode(m, cells, measurements = "s"), "symbol 3 but the model has only 2")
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
  same <- cells(c("G1", "S", "M"))
  reversed <- cells(c("M", "S", "G1"))
  expect_equal(attr(hmt_posterior(m, reversed, measurements = "phase"), "loglik"),
               attr(hmt_posterior(m, same, measurements = "phase"), "loglik"))
  expect_identical(hmt_decode(m, reversed, measurements = "phase")$state,
                   hmt_decode(m, same, measurements = "phase")$state)
  other <- cells(c("G1", "S", "M", "G2"))[c(1:5), ]
  expect_silent(hmt_posterior(m, other, measurements = "phase"))
  odd <- cells(c("G1", "S", "M", "G2"))
  odd$phase[6] <- "G2"
  expect_error(hmt_posterior(m, odd, measurements = "phase"),
               paste("symbol 'G2' \\(measurement 'phase'\\), which is not among the model's",
                     "symbols \\(G1, S, M\\)"))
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
  plain <- data.frame(tree = 1, node = 1:6, parent = c(NA, 1:5), s = c(2L, 2L, 3L, 4L, NA, 3L))
  reference <- hmt_posterior(numbered, plain, measurements = "s")
  states <- hmt_decode(numbered, plain, measurements = "s")$state
  cases <- list(
    factor_of_numbers = list(numbered, transform(plain, s = factor(s))),
    model_named_by_numbers = list(by_name, plain),
    both_named = list(by_name, transform(plain, s = factor(s, levels = c(4, 3, 2))))
  )
  for (name in names(cases)) {
    model <- cases[[name]][[1]]
    data <- cases[[name]][[2]]
    expect_equal(attr(hmt_posterior(model, data, measurements = "s"), "loglik"),
                 attr(reference, "loglik"), info = name)
    expect_identical(hmt_decode(model, data, measurements = "s")$state, states, info = name)
  }
  plain$s[6] <- 5L
  expect_error(hmt_posterior(by_name, plain, measurements = "s"),
               paste("symbol '5' \\(measurement 's'\\), which is not among the model's",
                     "symbols \\(3, 1, 4, 2\\)"))
})
