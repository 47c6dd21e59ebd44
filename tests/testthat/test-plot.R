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
