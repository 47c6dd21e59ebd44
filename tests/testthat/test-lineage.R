# Depth-first preorder written as plain recursion, the daughters of a division in the order of
# their ids: the order the relabelled trees must follow.
recursive_preorder <- function(node, parent) {
  visit <- function(u) {
    kids <- node[!is.na(parent) & parent == u]
    kids <- kids[order(kids, method = "radix")]
    c(u, unlist(lapply(kids, visit)))
  }
  visit(node[is.na(parent)])
}

# Rows of a data frame as sortable strings, to compare contents regardless of row order.
row_keys <- function(df) {
  sort(do.call(paste, c(lapply(df, as.character), sep = "|")))
}

expect_lineage_contract <- function(lin, input) {
  for (t in lin$trees) {
    rows <- input[as.character(input$tree) == t$id, ]
    n <- nrow(rows)
    expect_equal(length(t$nodes), n)
    expect_identical(t$parent[1], 0L)
    expect_true(all(t$parent[-1] >= 1L & t$parent[-1] < seq_len(n)[-1]))
    expect_identical(as.character(t$nodes),
                     as.character(recursive_preorder(rows$node, rows$parent)))
    user_parent <- rows$parent[match(t$nodes, rows$node)]
    expect_identical(as.character(t$nodes[t$parent[-1]]), as.character(user_parent[-1]))
    expect_equal(unname(t$obs[, "x"]), rows$x[match(t$nodes, rows$node)])
  }
}

test_that("relabelling keeps every node, follows preorder and maps back to the user's ids", {
  strings <- data.frame(
    tree = "t1",
    node = c("root", "a", "b1", "b2", "c", "d1", "d2"),
    parent = c(NA, "root", "a", "a", "b2", "c", "c"),
    x = c(1.5, 2, 3, 4, 5, 6, 7),
    stringsAsFactors = FALSE
  )
  sparse_ints <- data.frame(
    tree = rep(c(10L, 3L), c(5, 4)),
    node = c(900L, 17L, 4L, 33L, 5L, 8L, 2L, 6L, 1L),
    parent = c(NA, 900L, 17L, 17L, 33L, NA, 8L, 2L, 2L),
    x = c(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9)
  )
  cases <- list(
    strings = strings,
    shuffled = strings[c(6, 2, 7, 1, 5, 3, 4), ],
    second_daughters_first = strings[c(1, 2, 4, 3, 5, 7, 6), ],
    several_trees = rbind(strings, transform(strings, tree = "t2", x = x + 10))[
      c(9, 1, 14, 3, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13), ],
    sparse_integer_ids = sparse_ints,
    shuffled_trees = sparse_ints[c(9, 1, 8, 2, 7, 3, 6, 4, 5), ],
    # 33 before 4 by rows; 4 first by value (and "33" < "4" as text).
    numeric_not_text_order = sparse_ints[c(1, 2, 4, 5, 3, 6:9), ]
  )
  # Whole numbers in a narrow range are coded by subtraction: negative ids, and whole doubles
  # with integer parents.
  compact <- data.frame(tree = 1, node = c(-2L, 0L, -3L, 1L, -1L),
                        parent = c(NA, -2L, -2L, 0L, 0L), x = 1:5)
  cases$negative_ids <- compact
  cases$whole_double_ids <- transform(compact, node = node + 0.0)
  for (name in names(cases)) {
    input <- cases[[name]]
    lin <- hmt_lineage(input, measurements = "x")
    expect_s3_class(lin, "hmt_lineage")
    expect_equal(length(lin), length(unique(input$tree)), info = name)
    expect_lineage_contract(lin, input)
    back <- as.data.frame(lin)
    expect_identical(class(back$node), class(input$node), info = name)
    expect_identical(row_keys(back), row_keys(input[names(back)]), info = name)
  }
})

test_that("a list of data frames is one lineage; without a tree column, list names name trees", {
  a <- data.frame(node = 1:3, parent = c(NA, 1L, 2L), x = 1:3 + 0.5)
  b <- data.frame(node = c(7L, 9L, 8L), parent = c(NA, 8L, 7L), x = c(4, 6, 5))
  lin <- hmt_lineage(list(first = a, second = b), measurements = "x")
  expect_identical(vapply(lin$trees, `[[`, "", "id"), c("first", "second"))
  expect_identical(lin$trees[[2]]$nodes, c(7L, 8L, 9L))
  expect_identical(as.data.frame(hmt_lineage(a, measurements = "x"))$tree, rep("1", 3))

  with_tree <- list(data.frame(tree = "p", a), data.frame(tree = "q", b))
  expect_identical(lin$trees[[2]]$obs, hmt_lineage(with_tree, measurements = "x")$trees[[2]]$obs)
  expect_error(hmt_lineage(list(data.frame(tree = "p", a), data.frame(tree = "p", b)),
                           measurements = "x"),
               "tree 'p' appears in data frames 1 and 2")
  expect_error(hmt_lineage(a, tree = "lineage"), "no column 'lineage'")
})

test_that("malformed lineage data give an error naming the problem, the tree and the node", {
  ok <- function(node, parent, x = seq_along(node), tree = "T") {
    data.frame(tree = tree, node = node, parent = parent, x = x, stringsAsFactors = FALSE)
  }
  cases <- list(
    list(ok(1:4, c(NA, 1, 4, 3)), "tree 'T': node '[34]' is its own ancestor"),
    list(ok(1:3, c(NA, 1, 3)), "tree 'T': node '3' is its own ancestor"),
    list(ok(1:3, c(NA, NA, 1)), "tree 'T': 2 roots .*'1', '2'"),
    list(ok(1:2, c(2, 1)), "tree 'T': no root .*node '[12]' is its own ancestor"),
    list(ok(c("a", "b", "c"), c(NA, "a", "z")), "tree 'T': node 'c' has parent 'z', which is not"),
    list(ok(c("a", "b"), c(NA, "")),
         "tree 'T': 2 roots \\(nodes with parent NA, \"\" or 0\\): 'a', 'b'"),
    list(ok(1:3, c(0, 1, 0)), "tree 'T': 2 roots .*'1', '3'"),
    list(ok(c("a", ""), c(NA, "a")), "tree 'T': a node has no id \\(empty in column 'node'\\)"),
    list(ok(c(1, 2, 2), c(NA, 1, 1)), "tree 'T': node '2' appears more than once"),
    list(ok(1:5, c(NA, 1, 2, 2, 2)), "tree 'T': node '2' has 3 children \\('3', '4', '5'\\)"),
    list(ok(c(1, 2, 5), c(NA, 1, 3)), "tree 'T': node '5' has parent '3', which is not"),
    list(ok(1:3, c(NA, 1, 4)), "tree 'T': node '3' has parent '4', which is not"),
    list(ok(c(1, 2, 3), c(NA, 1, 1.5)), "tree 'T': node '3' has parent '1.5', which is not"),
    list(ok(1:3, c(NA, 1, 2), x = c(1, 2, Inf)),
         "tree 'T', node '3': measurement 'x' is not finite"),
    list(ok(c(1, NA), c(NA, 1)), "tree 'T': a node has no id"),
    list(ok(1:2, c(NA, 1), tree = c("T", NA)), "row 2 has no tree id"),
    list(ok(integer(0), integer(0), numeric(0), character(0)), "'data' has no rows"),
    list(list(), "must be a data frame or a non-empty list of data frames"),
    list(list(ok(1:2, c(NA, 1)), "not a frame"), "must be a data frame"),
    list(ok(1:2, c(NA, 1))[, c("tree", "node", "x")], "data has no column 'parent'")
  )
  for (case in cases) {
    expect_error(hmt_lineage(case[[1]], measurements = "x"), case[[2]])
  }
  # A mistake in the second tree is reported with that tree's id.
  two <- rbind(ok(1:3, c(NA, 1, 2), tree = "good"), ok(1:3, c(NA, 1, 1), tree = "bad")[c(1, 2), ],
               ok(4, 9, tree = "bad"))
  expect_error(hmt_lineage(two, measurements = "x"), "tree 'bad': node '4' has parent '9'")
  text <- ok(1:2, c(NA, 1), x = c("1.5", "2"))
  expect_error(hmt_lineage(text, measurements = "x"),
               "measurement column 'x' is not numeric \\(it holds character values\\)")
  expect_error(hmt_lineage(ok(1:2, c(NA, 1)), measurements = "y"), "no column 'y'")
  expect_error(hmt_lineage(ok(1:2, c(NA, 1)), measurements = "node"), "both an id column")
})

test_that("default measurements are the numeric columns but ids and bookkeeping, announced", {
  cells <- data.frame(tree = 1L, node = 1:3, parent = c(NA, 1L, 2L), Frame = 1:3, TIME = 0.5 * 1:3,
                      t = 1:3, Track_ID = 7L, trackid = 7L, track = 7L, parent_track = 0L,
                      State = c(1L, 1L, 2L), label = c("u", "v", "w"), gfp = c(0.1, 0.2, 0.3),
                      area = c(10, 11, 12), POSITION_X = c(5, 6, 7))
  expect_message(lin <- hmt_lineage(cells),
                 paste("measurements: gfp, area, POSITION_X \\(every numeric column but the ids",
                       "and Frame, TIME, t, Track_ID, trackid, track, parent_track, State\\)"),
                 class = "quillon_measurements_chosen")
  expect_identical(lin$measurements, c("gfp", "area", "POSITION_X"))
  # Columns named as the ids, in another case, are ids too.
  renamed <- setNames(cells[c(1:3, 13)], c("Lineage", "cell", "Mother", "gfp"))
  renamed$lineage <- 1
  expect_message(lin <- hmt_lineage(renamed, tree = "Lineage", node = "cell", parent = "Mother"),
                 "measurements: gfp \\(every numeric column but the ids and lineage\\)")
  expect_message(hmt_lineage(cells[1:3]), "no measurement columns")
  expect_silent(lin <- hmt_lineage(cells, measurements = "Frame"))
  expect_identical(lin$measurements, "Frame")
  expect_identical(ncol(hmt_lineage(cells, measurements = character(0))$trees[[1]]$obs), 0L)
})

test_that("roots are marked by a parent NA, \"\" or 0, and 0 is a node where a node has that id", {
  cases <- list(
    zero = list(node = c(3, 1, 2), parent = c(2, 0, 1), root = 1),
    zero_text = list(node = c("b", "a"), parent = c("a", "0"), root = "a"),
    empty = list(node = c("b", "a", "c"), parent = c("a", "", "a"), root = "a"),
    na = list(node = 5:6, parent = c(NA, 5L), root = 5L),
    zero_based = list(node = 0:3, parent = c(NA, 0, 1, 1), root = 0L)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    lin <- hmt_lineage(data.frame(node = case$node, parent = case$parent, x = 1),
                       measurements = "x")
    t <- lin$trees[[1]]
    expect_identical(t$nodes[1], case$root, info = name)
    expect_identical(length(t$nodes), length(case$node), info = name)
    expect_true(is.na(as.data.frame(lin)$parent[match(case$root, case$node)]), info = name)
  }
  # With a node 0 in the tree, a parent 0 is that node: here a cycle-free chain 0 -> 1 -> 2.
  chain <- hmt_lineage(data.frame(node = c(1, 0, 2), parent = c(0, NA, 1), x = 1),
                       measurements = "x")
  expect_identical(chain$trees[[1]]$nodes, c(0, 1, 2))
})

test_that("missing measurements are kept as NA, whole rows and factors included", {
  cells <- data.frame(tree = "a", node = 1:5, parent = c(NA, 1:4), x = c(1, NA, NaN, 4, NA),
                      y = c(2, 3, NA, 5, NA), symbol = factor(c("u", NA, "v", "u", NA)),
                      empty = NA)
  lin <- hmt_lineage(cells, measurements = c("x", "y", "symbol", "empty"))
  obs <- lin$trees[[1]]$obs
  expect_identical(unname(obs[, "x"]), c(1, NA, NA, 4, NA))
  expect_identical(unname(obs[, "symbol"]), c(1, NA, 2, 1, NA))
  expect_true(all(is.na(obs[, "empty"])))
  back <- as.data.frame(lin)
  expect_identical(back$symbol, cells$symbol)
  expect_identical(back$x, c(1, NA, NA, 4, NA))
  expect_output(print(lin), "missing: 12 of 20 values; 1 node without any measurement")
})

test_that("as.data.frame gives the rows back in the input order, across trees and frames", {
  cells <- data.frame(tree = c("b", "a", "b", "a", "a"), node = c(2, 3, 1, 1, 2),
                      parent = c(1, 1, NA, NA, 1), x = 1:5)
  parts <- list(cells[cells$tree == "b", ], cells[cells$tree == "a", ])
  for (input in list(cells, parts)) {
    back <- as.data.frame(hmt_lineage(input, measurements = "x"))
    flat <- if (is.data.frame(input)) input else do.call(rbind, input)
    expect_identical(back$node, flat$node)
    expect_identical(back$tree, flat$tree)
    expect_identical(back$x, as.numeric(flat$x))
  }
})

test_that("a factor measurement is stored as codes and comes back as the same factor", {
  cells <- data.frame(tree = c("a", "a", "b", "b"), node = c(1, 2, 1, 2), parent = c(NA, 1, NA, 1),
                      phase = factor(c("G1", "S", "M", "G1"), levels = c("G1", "S", "M")))
  lin <- hmt_lineage(cells, measurements = "phase")
  expect_identical(lin$levels, list(phase = c("G1", "S", "M")))
  expect_equal(unname(lin$trees[[2]]$obs[, 1]), c(3, 1))
  expect_identical(as.data.frame(lin)$phase, cells$phase)
  # Frames with different levels share one coding.
  parts <- split(cells, cells$tree)
  parts$b$phase <- factor(as.character(parts$b$phase), levels = c("M", "G1"))
  joined <- hmt_lineage(unname(parts), measurements = "phase")
  expect_identical(as.data.frame(joined)$phase, factor(c("G1", "S", "M", "G1"),
                                                       levels = c("G1", "S", "M")))
})

test_that("trees of every shape are kept, and trees are selected by position or id", {
  cells <- data.frame(tree = c("solo", "fork", "fork", "fork", "fine", "fine"),
                      node = c(1, 1, 2, 3, 1, 2), parent = c(NA, NA, 1, 1, NA, 1), x = 1:6)
  lin <- hmt_lineage(cells, measurements = "x")
  expect_output(print(lin),
                "3 trees, 6 nodes, 1 division\nmeasurements: x \nnodes per tree: 1 to 3")
  kept <- lin[3]
  expect_identical(length(kept), 1L)
  expect_identical(kept$tree_ids, "fine")
  expect_identical(lin[c("fine", "solo")]$tree_ids, c("fine", "solo"))
  expect_identical(as.data.frame(lin[c("fine", "solo")])$node, c(1, 1, 2))
  expect_error(lin["nope"], "no tree 'nope'")
  expect_error(lin[5], "tree index out of range")
})

test_that("a long chain is relabelled without recursion, in chain order", {
  set.seed(6)
  n <- 20000
  ids <- sprintf("cell%05d", sample(n))
  chain <- data.frame(tree = 1, node = ids, parent = c(NA, ids[-n]), x = seq_len(n))
  lin <- hmt_lineage(chain[sample(n), ], measurements = "x")
  expect_identical(lin$trees[[1]]$nodes, ids)
  expect_identical(lin$trees[[1]]$parent, c(0L, seq_len(n - 1)))
})

test_that("numeric ids that differ beyond 15 digits stay apart", {
  base <- 1e15
  cells <- data.frame(tree = rep(c(base, base + 1), each = 2),
                      node = c(base + 1, base + 2, base + 1, base + 3),
                      parent = c(NA, base + 1, NA, base + 1), x = 1:4)
  lin <- hmt_lineage(cells, measurements = "x")
  expect_identical(length(lin), 2L)
  expect_identical(lin$tree_ids, c(base, base + 1))
  expect_identical(as.data.frame(lin)$node, cells$node)
  expect_identical(lin[vapply(lin$trees, `[[`, "", "id")[2]]$tree_ids, base + 1)
  # Ordinary ids keep their usual text.
  halves <- hmt_lineage(transform(cells, tree = c(1, 1, 0.5, 0.5)), measurements = "x")
  expect_identical(vapply(halves$trees, `[[`, "", "id"), c("1", "0.5"))
})

test_that("measurements named twice, text symbols and empty selections are refused clearly", {
  cells <- data.frame(node = 1:3, parent = c(NA, 1, 2), x = c(1, 2, 3), s = c("a", "b", "a"))
  expect_error(hmt_lineage(cells, measurements = c("x", "x")),
               "'measurements' names column 'x' more than once")
  expect_error(hmt_lineage(cells, measurements = "s"), "symbols given as text must be a factor")
  lin <- hmt_lineage(cells, measurements = "x")
  for (empty in list(integer(0), 0, FALSE, character(0))) {
    expect_error(lin[empty], "the selection holds no tree")
  }
})
