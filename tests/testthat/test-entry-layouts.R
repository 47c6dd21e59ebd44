# The other layouts of the interface entry points: trees$rows (quillon_posterior and
# quillon_decode write their results over all nodes in the rows given) and trees$columns (the
# measurements read from chosen columns of n-row matrices), and the refusal of both when they do
# not fit the trees.
# Both entry points refuse trees with element `name` set to each case's first value, with the
# case's message.
expect_layout_refusals <- function(model, trees, name, cases) {
  for (case in cases) {
    for (entry in c("quillon_posterior", "quillon_decode")) {
      expect_error(.Call(entry, model, c(trees, stats::setNames(list(case[[1]]), name)),
                         em_interface_control(model), PACKAGE = "quillon"),
                   paste0(entry, ": ", case[[2]]))
    }
  }
}

# A forest of every shape under a random start with its nodes' rows shuffled over the forest: the
# model, the trees, their sizes and per tree the rows of its nodes.
shuffled_forest <- function(seed) {
  set.seed(seed)
  model <- em_start(3, D = 2)
  parents <- em_shapes$mixed_forest
  trees <- em_trees(parents, em_random_obs(parents, D = 2))
  n <- lengths(parents)
  list(model = model, trees = trees, n = n,
       rows = unname(split(sample.int(sum(n)), rep(seq_along(n), n))))
}

test_that("results in given rows are the per-tree results rearranged", {
  f <- shuffled_forest(11)
  model <- f$model
  trees <- f$trees
  n <- f$n
  rows <- f$rows
  by_tree <- em_posterior(model, trees)
  columns <- em_posterior(model, c(trees, list(rows = rows)))
  prob <- do.call(rbind, by_tree$posterior)
  expected <- matrix(0, sum(n), 3)
  expected[unlist(rows), ] <- prob
  expect_identical(do.call(cbind, columns$posterior), expected)
  expect_identical(columns$loglik, by_tree$loglik)
  path <- do.call(rbind, em_decode(model, trees))
  decoded <- em_decode(model, c(trees, list(rows = rows)))
  expect_named(decoded, c("state", "segment", "parent_segment", "keys"))
  expect_null(decoded$keys)
  expected <- matrix(0L, sum(n), 3)
  expected[unlist(rows), ] <- path
  expect_identical(unname(do.call(cbind, decoded[1:3])), expected)
})

test_that("key columns given per tree are written into the rows given", {
  f <- shuffled_forest(13)
  model <- f$model
  trees <- f$trees
  n <- f$n
  rows <- f$rows
  tree_ids <- list(integer = 10L + seq_along(n), double = 0.5 + seq_along(n))
  node_ids <- list(integer = lapply(n, function(k) sample.int(1000L, k)),
                   double = lapply(n, function(k) stats::runif(k)))
  for (tree_type in names(tree_ids)) {
    for (node_type in names(node_ids)) {
      keys <- list(tree = tree_ids[[tree_type]], node = node_ids[[node_type]])
      expected <- list(tree = rep(keys$tree, n)[order(unlist(rows))],
                       node = unlist(keys$node)[order(unlist(rows))])
      given <- c(trees, list(rows = rows, keys = keys))
      expect_identical(em_posterior(model, given)$keys, expected)
      expect_identical(em_decode(model, given)$keys, expected)
    }
  }
})

test_that("key columns that do not fit the trees are refused", {
  model <- em_start(3, D = 2)
  parents <- list(c(0L, 1L, 1L, 2L), c(0L, 1L, 2L))
  trees <- c(em_trees(parents, em_random_obs(parents, D = 2)), list(rows = list(1:4, 5:7)))
  nodes <- list(1:4, 5:7)
  not_ids <- "trees\\$keys\\$tree: must be an integer or double"
  cases <- list(
    list(1:2, "trees\\$keys: must be a list\\(tree, node\\)"),
    list(list(tree = c("a", "b"), node = nodes), not_ids),
    list(list(tree = factor(1:2), node = nodes), not_ids),
    list(list(tree = 1:3, node = nodes), not_ids),
    list(list(tree = 1:2, node = nodes[1]),
         "trees\\$keys\\$node: must be a list with one element"),
    list(list(tree = 1:2, node = list(1:4, 1:2)),
         "trees\\$keys\\$node\\[\\[2\\]\\]: must be a vector of 3 ids"),
    list(list(tree = 1:2, node = list(1:4, c(5, 6, 7))),
         "trees\\$keys\\$node\\[\\[2\\]\\]: must be a vector of 3 ids"),
    list(list(tree = 1:2, node = list(1:4, as.character(5:7))),
         "trees\\$keys\\$node\\[\\[2\\]\\]: must be a vector of 3 ids"))
  expect_layout_refusals(model, trees, "keys", cases)
})

test_that("rows that do not number every node once are refused", {
  model <- em_start(3, D = 2)
  parents <- list(c(0L, 1L, 1L, 2L), c(0L, 1L, 2L))
  trees <- em_trees(parents, em_random_obs(parents, D = 2))
  refusal <- "trees\\$rows: must hold rows from 1 to 7, each of them once over all trees"
  cases <- list(
    list(list(1:4, 5:6), "trees\\$rows\\[\\[2\\]\\]: must be an integer vector of 3 rows"),
    list(list(1:4, c(5, 6, 7)), "trees\\$rows\\[\\[2\\]\\]: must be an integer vector"),
    list(list(1:4), "trees\\$rows: must be a list with one element per tree"),
    list(list(1:4, c(5L, 6L, 8L)), refusal),
    list(list(1:4, c(0L, 6L, 7L)), refusal),
    list(list(c(1L, 2L, 3L, 5L), c(5L, 6L, 7L)), refusal))
  expect_layout_refusals(model, trees, "rows", cases)
})

test_that("measurements read from chosen columns are those of the D x n matrices", {
  set.seed(12)
  parents <- em_shapes$mixed_forest
  model <- em_start(3, D = 2)
  obs <- em_hide(em_random_obs(parents, D = 2), 0.2)
  trees <- em_trees(parents, obs)
  # Each tree's matrix holds the two measurements as columns 3 and 1 among four.
  wide <- lapply(obs, function(x) cbind(x[2, ], 0, x[1, ], -1))
  by_columns <- list(parent = trees$parent, obs = wide, columns = c(3L, 1L))
  expect_identical(em_posterior(model, by_columns), em_posterior(model, trees))
  expect_identical(em_decode(model, by_columns), em_decode(model, trees))
  control <- list(type = "gaussian", division = "exchangeable", covariance = "full", tol = 0,
                  max_iter = 3L, ridge = 1e-3)
  fit <- function(t) .Call("quillon_fit", list(model), t, control, PACKAGE = "quillon")
  expect_identical(fit(by_columns), fit(trees))
})

test_that("columns that do not fit the trees are refused", {
  parents <- list(c(0L, 1L, 1L), c(0L, 1L))
  model <- em_start(3, D = 2)
  wide <- lapply(parents, function(p) matrix(stats::rnorm(3 * length(p)), length(p), 3))
  infinite <- wide
  infinite[[2]][2, 3] <- Inf
  cases <- list(
    list(wide, c(1L, 4L), "trees\\$obs\\[\\[1\\]\\]: must be a numeric matrix of 3 rows"),
    list(lapply(wide, t), 1:2, "trees\\$obs\\[\\[2\\]\\]: must be a numeric matrix of 2 rows"),
    list(wide, 1L, "trees\\$columns: must hold 2 values, not 1"),
    list(wide, c(0L, 1L), "trees\\$columns: must hold column numbers from 1"),
    list(wide, c(1.5, 2), "trees\\$columns: must hold column numbers from 1"),
    list(infinite, c(1L, 3L), "trees\\$obs\\[\\[2\\]\\]: value 6 is infinite"))
  for (case in cases) {
    trees <- list(parent = parents, obs = case[[1]], columns = case[[2]])
    expect_error(em_posterior(model, trees), paste0("quillon_posterior: ", case[[3]]))
  }
  discrete <- em_start(3, M = 2)
  codes <- list(parent = parents, obs = list(c(1L, 2L, 1L), c(2L, 2L)), columns = 1L)
  expect_error(em_decode(discrete, codes),
               "trees\\$columns: applies to one family of one value per measurement column only")
})

test_that("a large tree read on several threads in runs of nodes is the tree read on R's thread", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  hmt_threads(min(4, quillon:::thread_limit()))
  set.seed(31)
  # 70,000 nodes numbered breadth first, so that every run of nodes ends inside the tree, and a
  # small chain; its parents as a deferred (ALTREP) sequence send the forest to R's thread.
  n <- 70000L
  parents <- list(c(0L, seq(2L, n) %/% 2L), c(0L, 1L, 2L))
  deferred <- parents
  deferred[[2]] <- 0:2
  gauss <- em_start(3, D = 2)
  disc <- em_start(3, M = 3)
  d_by_n <- lapply(lengths(parents), function(m) {
    x <- matrix(rnorm(2 * m, sd = 2), 2, m)
    x[sample(length(x), m %/% 10)] <- NA
    x
  })
  by_rows <- lapply(lengths(parents), function(m) {
    x <- matrix(rnorm(3 * m, sd = 2), m, 3)
    x[sample(length(x), m %/% 10)] <- NA
    x
  })
  codes <- lapply(lengths(parents), function(m) {
    x <- sample.int(3L, m, replace = TRUE)
    x[sample(m, m %/% 10)] <- NA
    x
  })
  cases <- list(list(gauss, list(obs = d_by_n)), list(gauss, list(obs = by_rows, columns = c(3, 1))),
                list(disc, list(obs = codes)))
  for (case in cases) {
    trees <- function(p) c(list(parent = p), case[[2]])
    for (entry in c("quillon_posterior", "quillon_decode")) {
      read <- .Call(entry, case[[1]], trees(parents), em_interface_control(case[[1]]),
                    PACKAGE = "quillon")
      serial <- .Call(entry, case[[1]], trees(deferred), em_interface_control(case[[1]]),
                      PACKAGE = "quillon")
      expect_identical(read, serial, info = entry)
    }
  }
})

test_that("rows to rank are those of a subset of the caller's rows, in their order", {
  f <- shuffled_forest(12)
  # Every row tripled and shifted: the same order, none from 1 to the count.
  spread <- lapply(f$rows, function(r) 3L * r + 5L)
  for (entry in c("quillon_posterior", "quillon_decode")) {
    call <- function(trees) .Call(entry, f$model, trees, em_interface_control(f$model),
                                  PACKAGE = "quillon")
    expect_identical(call(c(f$trees, list(rows = spread, rank_rows = TRUE))),
                     call(c(f$trees, list(rows = f$rows))), info = entry)
    twice <- spread
    twice[[2]][1] <- twice[[1]][1]
    expect_error(call(c(f$trees, list(rows = twice, rank_rows = TRUE))),
                 paste0(entry, ": trees\\$rows: must hold distinct rows"))
    expect_error(call(c(f$trees, list(rows = spread, rank_rows = NA))),
                 paste0(entry, ": trees\\$rank_rows: must be TRUE when given"))
    expect_error(call(c(f$trees, list(rows = spread))),
                 paste0(entry, ": trees\\$rows: must hold rows from 1 to"))
  }
  # A lineage of some trees of the data: its results in the order of its rows in the data.
  cells <- read.csv(system.file("extdata", "lineage_example.csv", package = "quillon"))
  fit <- suppressWarnings(hmt_fit(cells, K = 2, measurements = c("size", "intensity"), seed = 1,
                                  control = hmt_control(max_iter = 2)))
  trees <- unique(cells$tree)
  some <- fit$lineage[rev(trees[-1])]
  everything <- hmt_decode(fit)
  expected <- everything[everything$tree %in% trees[-1], ]
  rownames(expected) <- NULL
  expect_identical(hmt_decode(fit, some), expected)
})
