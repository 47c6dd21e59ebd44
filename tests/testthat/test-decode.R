# A five-node tree with string ids in scrambled rows: root -> a, a divides into c and b (b has
# the smaller id, so it is the first daughter, although c is listed first), c -> d.
small_tree <- function() {
  data.frame(tree = "x", node = c("d", "c", "root", "a", "b"),
             parent = c("c", "a", NA, "root", "a"), size = c(3.5, 0.4, 0.2, 2.9, 1.1))
}

# Every assignment of states to the nodes of one tree with its joint probability, computed
# straight from the model's definition. A mother's first daughter is the one with the smaller
# id; a missing size has likelihood 1.
brute_force <- function(cells, model) {
  n <- nrow(cells)
  K <- model$K
  mother <- match(cells$parent, cells$node)
  children <- tabulate(mother, n)
  grid <- as.matrix(expand.grid(rep(list(seq_len(K)), n)))
  sd <- sqrt(model$sigma[1, 1, ])
  joint <- apply(grid, 1, function(s) {
    f <- stats::dnorm(cells$size, model$mu[s, 1], sd[s])
    p <- prod(f[!is.na(f)])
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
  list(grid = grid, joint = joint,
       post = vapply(seq_len(K), function(k) {
         vapply(seq_len(n), function(u) sum(joint[grid[, u] == k]) / sum(joint), 0)
       }, numeric(n)),
       best = unname(grid[which.max(joint), ]), loglik = log(sum(joint)))
}

# Brute force over a forest, tree by tree: the best state and the posteriors of every row of
# `cells` (in its order), and every tree's log-likelihood.
brute_forest <- function(cells, model) {
  best <- integer(nrow(cells))
  post <- matrix(0, nrow(cells), model$K)
  loglik <- c()
  for (key in unique(cells$tree)) {
    rows <- which(cells$tree == key)
    exact <- brute_force(cells[rows, ], model)
    best[rows] <- exact$best
    post[rows, ] <- exact$post
    loglik[as.character(key)] <- exact$loglik
  }
  list(best = best, post = post, loglik = loglik)
}

# Three small trees of every shape (a chain with a division, a root that divides at once, a
# single node) with a frame column, and one missing size.
small_forest <- function() {
  cells <- rbind(small_tree(),
                 data.frame(tree = "fork", node = c("f", "e", "g"), parent = c(NA, "f", "f"),
                            size = c(4.2, 3.9, NA)),
                 data.frame(tree = "solo", node = "s", parent = NA, size = 0.3))
  key <- paste(cells$tree, cells$node)
  up <- match(paste(cells$tree, cells$parent), key)
  cells$frame <- vapply(seq_len(nrow(cells)), function(i) {
    d <- 0L
    while (!is.na(up[i])) {
      i <- up[i]
      d <- d + 1L
    }
    d
  }, integer(1))
  cells
}

test_that("posteriors and log-likelihoods match a sum over all assignments, in the input order", {
  cells <- small_forest()
  model <- two_state_model()
  exact <- brute_forest(cells, model)
  set.seed(3)
  orders <- list(given = seq_len(nrow(cells)), frame_sorted = order(cells$frame, cells$tree),
                 reversed = rev(seq_len(nrow(cells))), shuffled = sample(nrow(cells)))
  for (name in names(orders)) {
    o <- orders[[name]]
    input <- cells[o, ]
    post <- hmt_posterior(model, input)
    expect_identical(names(post), c("tree", "node", "p_1", "p_2"), info = name)
    expect_identical(post$tree, input$tree, info = name)
    expect_identical(post$node, input$node, info = name)
    expect_equal(unname(as.matrix(post[c("p_1", "p_2")])), exact$post[o, ], tolerance = 1e-8,
                 info = name)
    expect_equal(attr(post, "loglik")[names(exact$loglik)], exact$loglik, tolerance = 1e-10,
                 info = name)
    long <- hmt_posterior(model, input, format = "long")
    expect_identical(names(long), c("tree", "node", "state", "probability"), info = name)
    expect_identical(long$node, rep(input$node, each = 2), info = name)
    expect_identical(long$tree, rep(input$tree, each = 2), info = name)
    expect_identical(long$state, rep(1:2, nrow(input)), info = name)
    expect_identical(long$probability, as.vector(t(as.matrix(post[c("p_1", "p_2")]))),
                     info = name)
    expect_identical(attr(long, "loglik"), attr(post, "loglik"), info = name)

    decoded <- hmt_decode(model, input, measurements = "size")
    expect_identical(names(decoded), c("tree", "node", "state", "segment", "parent_segment"))
    expect_identical(decoded[c("tree", "node")], data.frame(tree = input$tree, node = input$node),
                     info = name)
    expect_identical(decoded$state, exact$best[o], info = name)
    joined <- cbind(input, decoded[c("state", "segment")])
    expect_identical(joined$state, exact$best[o], info = name)
  }
})

test_that("segments are the unbranched runs between divisions, by the user's ids", {
  decoded <- hmt_decode(two_state_model(), small_forest())
  segment <- setNames(decoded$segment, paste(decoded$tree, decoded$node))
  parent_segment <- setNames(decoded$parent_segment, names(segment))
  # root -> a divides into b (the first daughter, by id) and c; c -> d.
  expect_identical(unname(segment[c("x root", "x a", "x b", "x c", "x d")]), c(0L, 0L, 1L, 2L, 2L))
  expect_identical(unname(parent_segment[c("x root", "x a", "x b", "x c", "x d")]),
                   c(0L, 0L, 0L, 0L, 2L))
  # A root that divides at once: its daughters open segments 1 and 2 below segment 0.
  expect_identical(unname(segment[c("fork f", "fork e", "fork g")]), c(0L, 1L, 2L))
  expect_identical(unname(parent_segment[c("fork f", "fork e", "fork g")]), c(0L, 0L, 0L))
  expect_identical(unname(segment[["solo s"]]), 0L)
})

test_that("several trees keep their own ids and types, and a fit decodes its own data", {
  cells <- data.frame(tree = c(7, 7, 7, 3, 3, 3, 3), node = c(10L, 11L, 12L, 5L, 1L, 9L, 4L),
                      parent = c(NA, 10L, 10L, 1L, NA, 5L, 5L), size = c(0, 1, 4, 4, 0, 4, 0))
  # Tree 7 divides at its root; every tree is decoded.
  decoded <- hmt_decode(two_state_model(), cells)
  expect_identical(decoded$tree, cells$tree)
  expect_identical(decoded$node, cells$node)
  expect_identical(decoded$state, brute_forest(cells, two_state_model())$best)

  sim <- hmt_simulate(two_state_model(), n_trees = 3, generations = 2, frames = 4, seed = 9)
  fit <- fit_small(sim, K = 2, measurements = "size", seed = 1)
  expect_identical(hmt_decode(fit), hmt_decode(fit$model, sim, measurements = "size"))
  expect_identical(hmt_posterior(fit), hmt_posterior(fit$model, fit$lineage))
})

test_that("a fit decodes frame-sorted, reversed and shuffled input onto the right rows", {
  sim <- hmt_simulate(two_state_model(), n_trees = 4, generations = 2, frames = 6, seed = 21)
  sim$frame <- ave(seq_len(nrow(sim)), sim$tree, FUN = seq_along)
  reference <- fit_small(sim, K = 2, measurements = "size", seed = 1)
  ref_states <- hmt_decode(reference)
  expect_identical(ref_states[c("tree", "node")], data.frame(tree = sim$tree, node = sim$node))
  by_id <- setNames(ref_states$state, paste(sim$tree, sim$node))
  set.seed(4)
  orders <- list(frame_sorted = order(sim$frame), reversed = rev(seq_len(nrow(sim))),
                 shuffled = sample(nrow(sim)))
  for (name in names(orders)) {
    input <- sim[orders[[name]], ]
    fit <- fit_small(input, K = 2, measurements = "size", seed = 1)
    expect_identical(fit$model, reference$model, info = name)
    joined <- cbind(input, hmt_decode(fit)[c("tree", "node", "state")])
    expect_identical(joined[[7]], input$tree, info = name)
    expect_identical(joined[[8]], input$node, info = name)
    expect_identical(joined$state, unname(by_id[paste(input$tree, input$node)]), info = name)
    expect_identical(predict(fit), hmt_decode(fit), info = name)
    post <- hmt_posterior(fit)
    expect_identical(post$node, input$node, info = name)
  }
})

test_that("decoding and posteriors refuse what does not fit the model, naming it", {
  cells <- small_tree()
  wide <- cbind(cells, intensity = 1)
  names(wide)[4] <- "volume"
  symbols <- data.frame(tree = 1, node = 1:3, parent = c(NA, 1, 2), symbol = c(1, 4, 2))
  fit <- fit_small(hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 3,
                                seed = 1), K = 2, measurements = "size")
  cases <- list(
    list(object = two_state_model(), data = NULL, error = "'data' are needed"),
    list(object = list(K = 2), data = cells, error = "'object' must be an hmt_fit"),
    list(object = two_state_model(), data = wide,
         error = "the model's measurement 'size' is not a column of 'data'"),
    list(object = two_state_model(), data = hmt_lineage(wide, measurements = "volume"),
         error = "the model's measurement 'size' is not among the measurements of the data"),
    list(object = two_state_model(), data = wide, args = list(measurements = "volume"),
         error = "the model's measurement 'size' is not among the measurements of the data"),
    list(object = discrete_model(), data = symbols, args = list(measurements = "symbol"),
         error = "the data hold symbol 4 but the model has only 3 symbols"),
    list(object = fit, data = NULL, args = list(measurements = "size"),
         error = "'measurements' names a column of new 'data'"),
    list(object = fit, data = fit$lineage, args = list(tree = "lineage"),
         error = "'tree' names a column of a data frame, but 'data' is an hmt_lineage"),
    list(object = two_state_model(), data = cells, args = list(nodes = "node"),
         error = "unused argument (nodes = \"node\")")
  )
  for (case in cases) {
    for (f in list(hmt_decode, hmt_posterior)) {
      expect_error(do.call(f, c(list(case$object, case$data), case$args)), case$error,
                   fixed = TRUE)
    }
  }
  expect_error(hmt_posterior(fit, format = "tall"), "'format' must be \"wide\" or \"long\"")
})

test_that("an outlier far from every state decodes and scores like brute force, silently", {
  chain <- data.frame(tree = "t", node = 1:6, parent = c(NA, 1:5), size = c(0, 0.2, 4, 4.1, 3.8, 0))
  model <- two_state_model()
  far <- transform(chain, size = replace(size, 4, 4 + 30))
  exact <- brute_force(far, model)
  expect_silent(decoded <- hmt_decode(model, far))
  expect_identical(decoded$state, exact$best)
  expect_silent(post <- hmt_posterior(model, far))
  expect_equal(unname(attr(post, "loglik")), exact$loglik, tolerance = 1e-10)
})

test_that("a symbol no state emits gives its tree zero likelihood, with a warning naming it", {
  symbols <- data.frame(tree = rep(1:2, each = 4), node = rep(1:4, 2), parent = rep(c(NA, 1:3), 2),
                        symbol = c(1, 2, 3, 1, 1, 2, 2, 1))
  m <- discrete_model()
  never <- hmt_model(m$init, m$trans_seq, m$trans_div,
                     emission = rbind(c(0.85, 0.15, 0), c(0.4, 0.6, 0)))
  expect_warning(decoded <- hmt_decode(never, symbols, measurements = "symbol"),
                 "gives 1 tree zero likelihood: node '3' of tree '1' has a symbol no state emits")
  expect_identical(decoded$state[1:4], rep(1L, 4))
  expect_warning(post <- hmt_posterior(never, symbols, measurements = "symbol"),
                 "node '3' of tree '1' .*probabilities of that tree are NaN")
  expect_true(all(is.nan(as.matrix(post[post$tree == 1, c("p_1", "p_2")]))))
  expect_identical(attr(post, "loglik")[["1"]], -Inf)
  expect_true(is.finite(attr(post, "loglik")[["2"]]))
  expect_silent(hmt_decode(discrete_model(), symbols, measurements = "symbol"))
})

test_that("a model reads its own measurements, so other columns may have gaps", {
  cells <- small_tree()
  cells$extra <- c(1, NA, 3, 4, 5)
  expect_identical(hmt_decode(two_state_model(), cells), hmt_decode(two_state_model(), cells[-5]))
  expect_identical(hmt_posterior(two_state_model(), cells),
                   hmt_posterior(two_state_model(), cells[-5]))
})
