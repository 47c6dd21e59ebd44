# A five-node tree with string ids in scrambled rows: root -> a, a divides into c and b (b has
# the smaller id, so it is the first daughter, although c is listed first), c -> d.
small_tree <- function() {
  data.frame(tree = "x", node = c("d", "c", "root", "a", "b"),
             parent = c("c", "a", NA, "root", "a"), size = c(3.5, 0.4, 0.2, 2.9, 1.1))
}

# Every assignment of states to the nodes of one tree with its joint probability, computed
# straight from the model's definition. A mother's first daughter is the one with the smaller
# id.
brute_force <- function(cells, model) {
  n <- nrow(cells)
  K <- model$K
  mother <- match(cells$parent, cells$node)
  children <- tabulate(mother, n)
  grid <- as.matrix(expand.grid(rep(list(seq_len(K)), n)))
  sd <- sqrt(model$sigma[1, 1, ])
  joint <- apply(grid, 1, function(s) {
    p <- prod(stats::dnorm(cells$size, model$mu[s, 1], sd[s]))
    for (u in seq_len(n)) {
      m <- mother[u]
      if (is.na(m)) {
        p <- p * model$init[s[u]]
      } else if (children[m] == 1L) {
        p <- p * model$trans_seq[s[m], s[u]]
      } else {
        daughters <- which(mother == m)
        daughters <- daughters[order(cells$node[daughters], method = "radix")]
        if (u == daughters[1]) {
          p <- p * model$trans_div[s[m], (s[u] - 1L) * K + s[daughters[2]]]
        }
      }
    }
    p
  })
  list(grid = grid, joint = joint)
}

test_that("posteriors and the tree log-likelihood match a sum over all assignments", {
  cells <- small_tree()
  model <- two_state_model()
  exact <- brute_force(cells, model)
  post <- hmt_posterior(model, cells)
  expect_identical(names(post)[1:2], c("tree", "node"))
  expect_setequal(post$node, cells$node)
  for (k in 1:2) {
    want <- vapply(seq_len(nrow(cells)), function(u) {
      sum(exact$joint[exact$grid[, u] == k]) / sum(exact$joint)
    }, 0)
    expect_equal(post[match(cells$node, post$node), 2 + k], want, tolerance = 1e-8)
  }
  expect_equal(unname(attr(post, "loglik")), log(sum(exact$joint)), tolerance = 1e-10)
})

test_that("decoding gives the most probable assignment and the strains, by the user's ids", {
  cells <- small_tree()
  model <- two_state_model()
  exact <- brute_force(cells, model)
  decoded <- hmt_decode(model, cells)
  expect_identical(names(decoded), c("tree", "node", "state", "strain", "parent_strain"))
  at <- match(cells$node, decoded$node)
  expect_equal(decoded$state[at], unname(exact$grid[which.max(exact$joint), ]))
  strain <- setNames(decoded$strain, decoded$node)
  expect_equal(unname(strain[c("root", "a")]), c(0, 0))
  expect_true(strain[["b"]] != strain[["c"]] && min(strain[c("b", "c")]) > 0)
  expect_equal(strain[["d"]], strain[["c"]])
  parent_strain <- setNames(decoded$parent_strain, decoded$node)
  expect_equal(unname(parent_strain[cells$node]),
               unname(strain[ifelse(is.na(cells$parent), cells$node, cells$parent)]))
})

test_that("several trees keep their own ids and types, and a fit decodes its own data", {
  cells <- data.frame(tree = c(7, 7, 7, 3, 3, 3, 3), node = c(10L, 11L, 12L, 5L, 1L, 9L, 4L),
                      parent = c(NA, 10L, 10L, 1L, NA, 5L, 5L), size = c(0, 1, 4, 4, 0, 4, 0))
  # Tree 7 divides at its root, which decoding refuses; tree 3 is decoded on its own.
  expect_error(hmt_decode(two_state_model(), cells), "'7'")
  keep <- cells[cells$tree == 3, ]
  decoded <- hmt_decode(two_state_model(), keep)
  expect_identical(decoded$tree, rep(3, 4))
  expect_identical(sort(decoded$node), c(1L, 4L, 5L, 9L))
  exact <- brute_force(keep, two_state_model())
  expect_equal(decoded$state[match(keep$node, decoded$node)],
               unname(exact$grid[which.max(exact$joint), ]))

  sim <- hmt_simulate(two_state_model(), n_trees = 3, generations = 2, frames = 4, seed = 9)
  fit <- hmt_fit(sim, K = 2, measurements = "size", seed = 1)
  expect_identical(hmt_decode(fit), hmt_decode(fit$model, sim, measurements = "size"))
  expect_identical(hmt_posterior(fit), hmt_posterior(fit$model, fit$lineage))
})

test_that("decoding and posteriors refuse what does not fit the model", {
  cells <- small_tree()
  wide <- cbind(cells, intensity = 1)
  names(wide)[4] <- "volume"
  symbols <- data.frame(tree = 1, node = 1:3, parent = c(NA, 1, 2), symbol = c(1, 4, 2))
  cases <- list(
    list(object = two_state_model(), data = NULL, error = "'data' are needed"),
    list(object = list(K = 2), data = cells, error = "'object' must be an hmt_fit"),
    list(object = two_state_model(), data = wide,
         error = "the model has 1 measurement but the data have 2 (volume, intensity)"),
    list(object = discrete_model(), data = symbols,
         error = "the data hold symbol 4 but the model has only 3 symbols")
  )
  for (case in cases) {
    expect_error(hmt_decode(case$object, case$data), case$error, fixed = TRUE)
    expect_error(hmt_posterior(case$object, case$data), case$error, fixed = TRUE)
  }
})

test_that("decoding warns, naming tree and node, when a node is impossible in every state", {
  chain <- data.frame(tree = "t", node = 1:6, parent = c(NA, 1:5), size = c(0, 0.2, 4, 4.1, 3.8, 0))
  model <- two_state_model()
  expect_silent(usual <- hmt_decode(model, chain))
  # 14 standard deviations from the nearer mean still ranks the states; 20 leaves the whole
  # tree without a best path at the decoder's single precision.
  near <- transform(chain, size = replace(size, 4, 4 + 14))
  expect_silent(hmt_decode(model, near))
  far <- transform(chain, size = replace(size, 4, 4 + 20))
  expect_warning(hmt_decode(model, rbind(far, transform(chain, tree = "u"))),
                 "decoded states of 1 tree are arbitrary: node '4' of tree 't' has a likelihood")
  symbols <- data.frame(tree = 1, node = 1:4, parent = c(NA, 1, 2, 3), symbol = c(1, 2, 3, 1))
  m <- discrete_model()
  never <- hmt_model(m$init, m$trans_seq, m$trans_div,
                     emission = rbind(c(0.85, 0.15, 0), c(0.4, 0.6, 0)))
  expect_warning(hmt_decode(never, symbols), "node '3' of tree '1'")
  expect_silent(hmt_decode(discrete_model(), symbols))
})

test_that("posteriors warn about a tree the model gives zero likelihood", {
  chain <- data.frame(tree = c("a", "a", "b", "b"), node = c(1, 2, 1, 2), parent = c(NA, 1, NA, 1),
                      size = c(0, 1e6, 0, 4))
  expect_warning(post <- hmt_posterior(two_state_model(), chain),
                 "gives tree 'a' zero likelihood.*probabilities of that tree are NaN")
  expect_true(all(is.nan(as.matrix(post[post$tree == "a", c("1", "2")]))))
  expect_true(is.finite(attr(post, "loglik")[["b"]]))
})

test_that("a model reads its own measurements, so other columns may have gaps", {
  cells <- small_tree()
  cells$extra <- c(1, NA, 3, 4, 5)
  expect_identical(hmt_decode(two_state_model(), cells), hmt_decode(two_state_model(), cells[-5]))
  expect_identical(hmt_posterior(two_state_model(), cells),
                   hmt_posterior(two_state_model(), cells[-5]))
})
