# A small tree with string ids in shuffled rows: r -> m1 -> m2, which divides into a1 and b1;
# a1 -> a2; b1 -> b2, which divides into c1 and d1.
shuffled_tree <- function() {
  cells <- data.frame(
    tree = "t1",
    node = c("m2", "r", "b1", "m1", "a1", "a2", "b2", "c1", "d1"),
    parent = c("m1", NA, "m2", "r", "m2", "a1", "b1", "b2", "b2"),
    size = c(3, 1, 4, 2, 5, 6, 7, 8, 9)
  )
  cells[c(1, 2, 5, 3, 4, 6, 7, 8, 9), ]
}

# Draws into a throw-away PDF so that no window or file is left behind.
draw_quietly <- function(...) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  plot_lineage(...)
}

test_that("nodes are placed at their frame, chains on one line and mothers between daughters", {
  # Leaves get heights 1, 2, 3 in depth-first order; every other node the mean of its children.
  expected <- data.frame(
    node = c("r", "m1", "m2", "a1", "a2", "b1", "b2", "c1", "d1"),
    frame = c(0, 1, 2, 3, 4, 3, 4, 5, 5),
    y = c(1.75, 1.75, 1.75, 1, 1, 2.5, 2.5, 2, 3)
  )
  layout <- draw_quietly(shuffled_tree())
  got <- layout[match(expected$node, layout$node), ]
  expect_equal(got$frame, expected$frame)
  expect_equal(got$y, expected$y)
  expect_equal(got$parent, c(NA, "r", "m1", "m2", "a1", "m2", "b1", "b2", "b2"))
})

test_that("states are matched to nodes by id, from a named vector or a data frame", {
  cells <- shuffled_tree()
  by_name <- setNames(seq_along(cells$node), cells$node)
  from_vector <- draw_quietly(cells, states = rev(by_name))
  expect_equal(from_vector$state, unname(by_name[from_vector$node]))
  table_states <- data.frame(tree = c("t1", "other"), node = c("r", "r"), state = c(2, 1))
  table_states <- rbind(table_states,
                        data.frame(tree = "t1", node = setdiff(cells$node, "r"), state = 1))
  from_frame <- draw_quietly(cells, states = table_states)
  expect_equal(from_frame$state[from_frame$node == "r"], 2)
  expect_true(all(from_frame$state[from_frame$node != "r"] == 1))
})

test_that("a state keeps its colour in every tree", {
  cells <- rbind(shuffled_tree(),
                 data.frame(tree = "t2", node = c("x", "y"), parent = c(NA, "x"), size = 1))
  states <- data.frame(tree = cells$tree, node = cells$node,
                       state = ifelse(cells$tree == "t2", "b", c("a", "b", "c")))
  first <- draw_quietly(cells, tree = "t1", states = states)
  second <- draw_quietly(cells, tree = "t2", states = states)
  expect_length(unique(first$colour), 3L)
  expect_identical(unique(second$colour), unique(first$colour[first$state == "b"]))
})

test_that("the requested tree is drawn and bad requests are clear errors", {
  cells <- rbind(shuffled_tree(),
                 data.frame(tree = "t2", node = c("x", "y"), parent = c(NA, "x"), size = 1))
  layout <- draw_quietly(cells, tree = "t2")
  expect_equal(sort(layout$node), c("x", "y"))
  cases <- list(
    list(args = list(tree = "t9"), error = "tree 't9' is not in the data"),
    list(args = list(tree = c("t1", "t2")), error = "'tree' must be a single tree id"),
    list(args = list(states = c(1, 2)), error = "vector named by node id"),
    list(args = list(states = c(r = 1)), error = "no state for node 'm1' of tree 't1'"),
    list(args = list(states = data.frame(node = "r")), error = "columns 'node' and 'state'"),
    list(args = list(col = character(0)), error = "'col' must be a vector of at least one colour"),
    list(args = list(col = list()), error = "'col' must be a vector of at least one colour")
  )
  for (case in cases) {
    expect_error(do.call(draw_quietly, c(list(cells), case$args)), case$error, fixed = TRUE)
  }
})

test_that("only the shape is read from a data frame, and long numeric ids keep their states", {
  cells <- shuffled_tree()
  cells$size[3] <- NA
  expect_identical(nrow(draw_quietly(cells)), 9L)
  big <- 1e15 + 1:3
  chain <- data.frame(tree = 1, node = big, parent = c(NA, big[1:2]))
  drawn <- draw_quietly(chain, states = data.frame(node = big, state = c(1, 2, 3)))
  expect_identical(drawn$state, c(1, 2, 3))
})

test_that("every tree of a fit is drawn with its decoded states, dividing roots too", {
  cells <- hmt_simulate(two_state_model(), n_trees = 1, generations = 1, frames = 3, seed = 2)
  fork <- data.frame(tree = "fork", node = 1:3, parent = c(NA, 1, 1), size = c(0, 4, 4), state = 1)
  fit <- fit_small(rbind(cells, fork), K = 2, measurements = "size", seed = 1)
  decoded <- hmt_decode(fit)
  for (tree in c("fork", "1")) {
    drawn <- draw_quietly(fit, tree = tree)
    mine <- decoded[decoded$tree == tree, ]
    expect_identical(drawn$state, mine$state[match(drawn$node, mine$node)], info = tree)
  }
})

# Draws into a PNG file in tempdir() and returns the value and whether it was visible.
draw_png <- function(expr) {
  file <- tempfile(fileext = ".png", tmpdir = tempdir())
  grDevices::png(file, width = 800, height = 600)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  withVisible(expr)
}

local_threads(min(hmt_threads(), 2))
two_d <- hmt_simulate(three_state_model(), n_trees = 2, generations = 2, frames = 4, seed = 5)
two_d$size[c(3, 9)] <- NA
fit_2d <- fit_small(two_d, K = 3, measurements = c("size", "intensity"), seed = 1)
symbols <- hmt_simulate(discrete_model(), n_trees = 3, generations = 2, frames = 4, seed = 6)
fit_symbols <- fit_small(symbols, K = 2, type = "discrete", measurements = "symbol", seed = 1)

test_that("the densities are the states' normals scaled by their posterior share, and their sum", {
  drawn <- draw_png(plot(fit_2d, "densities"))
  expect_false(drawn$visible)
  curves <- drawn$value
  post <- hmt_posterior(fit_2d)
  prob <- as.matrix(post[paste0("p_", 1:3)])
  m <- fit_2d$model
  for (name in c("size", "intensity")) {
    seen <- !is.na(two_d[[name]])
    share <- colSums(prob[seen, ]) / sum(seen)
    expect_equal(unname(attr(curves, "weight")[, name]), unname(share))
    mine <- curves[curves$measurement == name, ]
    x <- mine$x[mine$curve == "1"]
    for (k in 1:3) {
      expect_equal(mine$density[mine$curve == k],
                   share[k] * dnorm(x, m$mu[k, name], sqrt(m$sigma[name, name, k])))
    }
    expect_equal(mine$density[mine$curve == "mixture"],
                 rowSums(matrix(mine$density[mine$curve != "mixture"], ncol = 3)))
    # The grid spans the histogram of the data.
    expect_lte(min(x), min(two_d[[name]], na.rm = TRUE))
    expect_gte(max(x), max(two_d[[name]], na.rm = TRUE))
  }

  drawn <- draw_png(plot(fit_symbols, "densities"))
  expect_false(drawn$visible)
  out <- drawn$value
  observed <- table(factor(symbols$symbol, levels = 1:3)) / nrow(symbols)
  expect_equal(unname(attr(out, "observed")), as.numeric(observed))
  share <- colMeans(as.matrix(hmt_posterior(fit_symbols)[c("p_1", "p_2")]))
  mixture <- out$probability[out$curve == "mixture"]
  expect_equal(mixture, as.numeric(share %*% fit_symbols$model$emission))
  expect_equal(sum(mixture), 1)
})

test_that("the log-likelihood gap is the final value minus every earlier one", {
  fit <- fit_small(two_d, K = 3, measurements = c("size", "intensity"),
                   control = hmt_control(tol = 1e-12), seed = 1)
  drawn <- draw_png(plot(fit, "loglik"))
  expect_false(drawn$visible)
  ll <- fit$loglik
  n <- length(ll)
  expect_equal(drawn$value$gap, ll[n] - ll[-n])
  expect_identical(drawn$value$iteration, seq_len(n - 1L))
  # The default picture is still the history, which returns the fit.
  expect_identical(draw_png(plot(fit))$value, fit)
  expect_error(plot(fit, "trace"), "'what' must be")
  one <- fit
  one$loglik <- ll[n]
  expect_identical(nrow(draw_png(plot(one, "loglik"))$value), 0L)
})

test_that("a measurement along the lineage: its values, the decoded states, their certainty", {
  tree <- as.character(fit_2d$lineage$tree_ids[1])
  drawn <- draw_png(plot_lineage(fit_2d, tree = tree, value = "size"))
  expect_false(drawn$visible)
  out <- drawn$value
  mine <- two_d[as.character(two_d$tree) == tree, ]
  at <- match(out$node, mine$node)
  expect_identical(out$y, mine$size[at])
  decoded <- hmt_decode(fit_2d)
  decoded <- decoded[as.character(decoded$tree) == tree, ]
  expect_identical(out$state, decoded$state[match(out$node, decoded$node)])
  post <- hmt_posterior(fit_2d)
  post <- as.matrix(post[as.character(post$tree) == tree, paste0("p_", 1:3)])
  expect_equal(out$certainty, post[cbind(match(out$node, decoded$node), out$state)])
  alpha <- grDevices::col2rgb(out$colour, alpha = TRUE)["alpha", ]
  expect_equal(alpha, round(255 * out$certainty), tolerance = 1 / 255, ignore_attr = TRUE)
  # Steps from the root without a frame column.
  expect_identical(out$frame[out$node == mine$node[is.na(mine$parent)]], 0L)
  expect_error(plot_lineage(fit_2d, value = "volume"), "'value' names 'volume'")
})

test_that("a data frame's frame column is the horizontal axis, and states carry their means", {
  cells <- shuffled_tree()
  cells$frame <- c(20, 0, 30, 10, 30, 40, 40, 50, 50)
  states <- setNames(rep(1:2, length.out = 9), cells$node)
  tree <- draw_png(plot_lineage(cells, states = states))
  expect_false(tree$visible)
  expect_identical(tree$value$frame, cells$frame[match(tree$value$node, cells$node)])
  along <- draw_png(plot_lineage(cells, states = states, value = "size"))$value
  expect_identical(along$y, cells$size[match(along$node, cells$node)])
  expect_true(all(is.na(along$certainty)))
  expect_identical(quillon:::state_labels(fit_2d$model)[1],
                   sprintf("1 (size %s, intensity %s)", format(fit_2d$model$mu[1, 1], digits = 3),
                           format(fit_2d$model$mu[1, 2], digits = 3)))
  expect_match(quillon:::state_labels(fit_symbols$model), "^[12] \\(mostly [123]\\)$")
})

test_that("pictures of a fit put nodes at the data's frames when the data have a frame column", {
  set.seed(2)
  n <- 40
  cells <- data.frame(tree = 1, node = seq_len(n), parent = c(NA, seq_len(n - 1)),
                      Frame = 30 * (seq_len(n) - 1),
                      size = rep(c(1, 3), each = n / 2) + rnorm(n, sd = 0.2))
  fit <- suppressWarnings(hmt_fit(cells, K = 2, seed = 1, measurements = "size"))
  png(file.path(tempdir(), "frames.png"))
  on.exit(grDevices::dev.off())
  drawn <- plot_lineage(fit, value = "size")
  expect_equal(drawn$frame[match(as.character(cells$node), as.character(drawn$node))], cells$Frame)
})

test_that("the transition grids hold every group's matrices, a block the groups share once", {
  d <- two_conditions()
  fit <- hmt_fit(d$both, K = 2, measurements = "x1", group = "cond",
                 shared = c("emission", "division"), seed = 1,
                 control = hmt_control(n_starts = 1))
  chains <- hmt_simulate(two_state_model(), n_trees = 3, generations = 0, frames = 12, seed = 4)
  chain_fit <- fit_small(chains, K = 2, measurements = "size", seed = 1)
  m <- fit$model
  cases <- list(
    list(fit = fit, group = "EGF", block = "sequential", P = m$EGF$trans_seq),
    list(fit = fit, group = "PBS", block = "sequential", P = m$PBS$trans_seq),
    list(fit = fit, group = "shared", block = "division", P = m$PBS$trans_div),
    # Chains have no division to draw, and a fit without groups no group.
    list(fit = chain_fit, group = NA, block = "sequential", P = chain_fit$model$trans_seq)
  )
  for (case in cases) {
    drawn <- draw_png(plot(case$fit, "transitions"))
    expect_false(drawn$visible)
    cells <- drawn$value
    expect_identical(nrow(cells), if (is.na(case$group)) 4L else 2L * 4L + 8L)
    mine <- cells[cells$group %in% case$group & cells$block == case$block, ]
    # Daughter pairs are the column names of trans_div, "first:second".
    column <- if (case$block == "sequential") as.integer(mine$to) else
      match(mine$to, colnames(case$P))
    expect_identical(mine$probability, case$P[cbind(mine$from, column)], info = case$group)
    expect_identical(nrow(mine), length(case$P))
  }
  expect_error(plot(fit, "transitions", digits = -1), "'digits' must be a whole number")
  expect_error(plot(fit, "transitions", col = "red"), "'col' must be at least two colours")
  expect_error(plot(fit, "transitions", main = "x"), "unused argument 'main'")
})
