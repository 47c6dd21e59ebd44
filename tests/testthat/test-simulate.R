sim_model <- function(type = "gaussian") {
  base <- list(
    init = c(0.3, 0.7),
    trans_seq = matrix(c(0.8, 0.2, 0.1, 0.9), 2, byrow = TRUE),
    trans_div = matrix(c(0.5, 0.2, 0.2, 0.1, 0.1, 0.1, 0.3, 0.5), 2, byrow = TRUE)
  )
  if (type == "gaussian") {
    do.call(hmt_model, c(base, list(mu = cbind(gfp = c(0, 4), area = c(10, 12)),
                                    sigma = array(c(1, 0.5, 0.5, 2, 4, 0, 0, 1), c(2, 2, 2)))))
  } else {
    do.call(hmt_model, c(base, list(emission = matrix(c(0.6, 0.3, 0.1, 0.1, 0.2, 0.7), 2,
                                                      byrow = TRUE))))
  }
}

# Steps from every node to its root, following parent ids within each tree.
depth_of <- function(sim) {
  key <- paste(sim$tree, sim$node)
  up <- match(paste(sim$tree, sim$parent), key)
  vapply(seq_len(nrow(sim)), function(i) {
    d <- 0L
    while (!is.na(up[i])) {
      i <- up[i]
      d <- d + 1L
    }
    d
  }, integer(1))
}

test_that("simulated trees have the requested shape: cells of equal length dividing in two", {
  for (case in list(c(3, 2, 4), c(1, 0, 2), c(2, 3, 3))) {
    sim <- hmt_simulate(sim_model(), n_trees = case[1], generations = case[2], frames = case[3],
                        seed = 1)
    expect_identical(names(sim), c("tree", "node", "parent", "gfp", "area", "state"))
    expect_equal(nrow(sim), case[1] * case[3] * (2^(case[2] + 1) - 1))
    for (tree in split(sim, sim$tree)) {
      children <- table(factor(tree$parent, levels = tree$node))
      expect_equal(sum(children == 2), 2^case[2] - 1)
      expect_equal(sum(children == 0), 2^case[2])
      expect_equal(unname(children[as.character(tree$node[is.na(tree$parent)])]),
                   if (nrow(tree) > 1) 1 else 0)
      leaves <- tree$node[children == 0]
      expect_true(all(depth_of(tree)[match(leaves, tree$node)] == case[3] * (case[2] + 1) - 1))
    }
  }
})

# Observed transition frequencies: parent state by child state for continuing nodes, and
# mother state by daughter pair for divisions.
transition_counts <- function(sim, K) {
  key <- paste(sim$tree, sim$node)
  up <- match(paste(sim$tree, sim$parent), key)
  kids <- split(seq_len(nrow(sim)), factor(up, levels = seq_len(nrow(sim))))
  seq_counts <- matrix(0, K, K)
  div_counts <- matrix(0, K, K * K)
  for (u in seq_along(kids)) {
    k <- kids[[u]]
    s <- sim$state[u]
    if (length(k) == 1) seq_counts[s, sim$state[k]] <- seq_counts[s, sim$state[k]] + 1
    if (length(k) == 2) {
      m <- (sim$state[k[1]] - 1) * K + sim$state[k[2]]
      div_counts[s, m] <- div_counts[s, m] + 1
    }
  }
  list(seq = seq_counts / rowSums(seq_counts), div = div_counts / rowSums(div_counts))
}

test_that("simulated states and measurements follow the model", {
  m <- sim_model()
  sim <- hmt_simulate(m, n_trees = 60, generations = 5, frames = 6, seed = 3)
  freq <- transition_counts(sim, 2)
  expect_equal(freq$seq, unname(m$trans_seq), tolerance = 0.05)
  expect_lt(max(abs(freq$div - unname(m$trans_div))), 0.06)
  for (k in 1:2) {
    x <- as.matrix(sim[sim$state == k, c("gfp", "area")])
    expect_lt(max(abs(colMeans(x) - m$mu[k, ])), 0.1)
    expect_lt(max(abs(stats::cov(x) - m$sigma[, , k])), 0.2)
  }
  roots <- hmt_simulate(m, n_trees = 3000, generations = 0, frames = 2, seed = 4)
  expect_equal(mean(roots$state[is.na(roots$parent)] == 2), 0.7, tolerance = 0.03)

  d <- sim_model("discrete")
  symbols <- hmt_simulate(d, n_trees = 40, generations = 4, frames = 5, seed = 5)
  expect_type(symbols$symbol, "integer")
  for (k in 1:2) {
    observed <- tabulate(symbols$symbol[symbols$state == k], 3) / sum(symbols$state == k)
    expect_lt(max(abs(observed - d$emission[k, ])), 0.04)
  }
})

test_that("named symbols come out as a factor with the model's labels", {
  d <- sim_model("discrete")
  colnames(d$emission) <- c("G1", "S", "M")
  sim <- hmt_simulate(d, n_trees = 2, generations = 1, frames = 3, seed = 1)
  expect_identical(levels(sim$symbol), c("G1", "S", "M"))
})

test_that("a seed makes simulation reproducible and leaves the caller's stream alone", {
  set.seed(42)
  before <- .Random.seed
  a <- hmt_simulate(sim_model(), n_trees = 2, generations = 2, frames = 3, seed = 9)
  expect_identical(.Random.seed, before)
  expect_identical(a, hmt_simulate(sim_model(), n_trees = 2, generations = 2, frames = 3,
                                   seed = 9))
  expect_false(identical(a$gfp, hmt_simulate(sim_model(), n_trees = 2, generations = 2,
                                             frames = 3, seed = 10)$gfp))
})

test_that("a given shape is simulated on with its own ids and column names", {
  shape <- data.frame(tree = c("x", "x", "x", "x", "y", "y", "y"),
                      node = c("b", "root", "c", "a", "s", "t", "u"),
                      parent = c("a", NA, "a", "root", NA, "s", "s"))
  sim <- hmt_simulate(sim_model(), shape = shape, seed = 2)
  expect_identical(sim$node, c("root", "a", "b", "c", "s", "t", "u"))
  expect_identical(sim$parent, c(NA, "root", "a", "a", NA, "s", "s"))
  expect_true(all(sim$state %in% 1:2))
  renamed <- hmt_lineage(setNames(shape, c("lineage", "cell", "mother")), tree = "lineage",
                         node = "cell", parent = "mother")
  expect_identical(names(hmt_simulate(sim_model(), shape = renamed, seed = 2))[1:3],
                   c("lineage", "cell", "mother"))
})

test_that("simulation arguments are checked", {
  m <- sim_model()
  expect_error(hmt_simulate(list()), "must be an hmt_model")
  expect_error(hmt_simulate(m, frames = 1), "'frames' must be a whole number of at least 2")
  expect_error(hmt_simulate(m, generations = -1), "'generations' must be")
  expect_error(hmt_simulate(m, n_trees = 1.5), "'n_trees' must be")
  expect_error(hmt_simulate(m, generations = 40), "nodes; choose fewer")
  expect_error(hmt_simulate(m, n_trees = 3e9), "'n_trees' must be a whole number")
  expect_error(hmt_simulate(m, seed = 1e10), "'seed' must be a single finite number")
  for (name in c("state", "tree", "parent")) {
    named <- m
    colnames(named$mu) <- c(name, "area")
    expect_error(hmt_simulate(named, n_trees = 1, generations = 0, frames = 2),
                 sprintf("measurement '%s' has the name of an id or the state column", name))
  }
  never_divides <- m
  never_divides$trans_div[1, ] <- 0
  expect_error(hmt_simulate(never_divides, n_trees = 5, generations = 2, frames = 2, seed = 1),
               "'trans_div' row 1 is all zero")
})
