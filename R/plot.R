#' Draw a lineage tree coloured by hidden state
#'
#' Draws one lineage tree with base graphics: the horizontal axis is the
#' frame (the number of steps from the root), the branches of the tree are
#' spread over the vertical axis, and every node is a point coloured by its
#' state. A division shows as a vertical connector from the mother's last
#' node to the two daughters' branches.
#'
#' @param x an `hmt_fit` (states default to its decoded states), an
#'   `hmt_lineage`, or a data frame with columns `tree`, `node` and `parent`
#'   (use [hmt_lineage()] first for other column names); other columns of a
#'   data frame are not read.
#' @param tree the id of the tree to draw; `NULL` draws the first tree.
#' @param states the states to colour by: `NULL` (decoded states for a fit,
#'   a single colour otherwise), a data frame with columns `node` and
#'   `state` (and optionally `tree`), such as the result of [hmt_decode()],
#'   or a vector named by node id.
#' @param col colours, one per state (recycled); by default a qualitative
#'   palette.
#' @param legend whether to draw a legend of the states.
#' @param main,xlab plot title and horizontal axis label.
#' @param pch,cex point symbol and size.
#' @param ... further graphical parameters passed to [graphics::plot()].
#' @return Invisibly, a data frame with one row per node of the drawn tree:
#'   `node` (the user's id), `parent` (the parent's id, `NA` for the root),
#'   `frame` and `y` (the coordinates of the point), `state` and `colour`.
#'   A state keeps its colour from one tree to another: the colours follow
#'   the states of the fit, or all the states given in `states`.
#' @seealso [hmt_decode()], [plot.hmt_fit()]
#' @examples
#' cells <- data.frame(
#'   tree = "a",
#'   node = c("r", "m1", "m2", "d1", "d2", "e1", "e2"),
#'   parent = c(NA, "r", "m1", "m2", "m2", "d1", "d2"),
#'   size = c(1, 1.1, 1.2, 0.6, 0.7, 0.65, 0.75)
#' )
#' plot_lineage(cells, states = c(r = 1, m1 = 1, m2 = 2, d1 = 2, d2 = 1,
#'                                e1 = 2, e2 = 1))
#' @export
plot_lineage <- function(x, tree = NULL, states = NULL, col = NULL,
                         legend = TRUE, main = NULL, xlab = "frame",
                         pch = 19, cex = NULL, ...) {
  if (inherits(x, "hmt_fit")) {
    fit <- x
    lineage <- x$lineage
  } else {
    fit <- NULL
    # Only the shape of the trees is drawn, so other columns (and their gaps) do not matter.
    lineage <- if (inherits(x, "hmt_lineage")) x else hmt_lineage(x, measurements = character(0))
  }
  pick <- pick_tree(lineage, tree)
  rec <- lineage$trees[[pick]]
  one_tree <- lineage[pick]

  if (is.null(states) && !is.null(fit)) {
    states <- hmt_decode(fit, one_tree)
  }
  node_state <- match_states(states, rec, tree_id = rec$id)
  layout <- lineage_layout(rec$parent)

  if (is.null(node_state)) {
    level <- rep(1L, length(rec$nodes))
    labels <- character(0)
  } else {
    # Every state of the fit, or every state given for any tree, keeps its colour from one tree
    # to the next.
    all_states <- if (is.data.frame(states)) states$state else states
    fit_states <- !is.null(fit) && all(all_states %in% seq_len(fit$K))
    f <- factor(node_state, levels = if (fit_states) seq_len(fit$K) else sort(unique(all_states)))
    level <- as.integer(f)
    labels <- levels(f)
  }
  n_col <- max(1L, length(labels))
  if (!is.null(col) && (!is.atomic(col) || length(col) == 0L)) {
    stop("'col' must be a vector of at least one colour", call. = FALSE)
  }
  if (is.null(col)) {
    col <- if (n_col == 1L) "grey30" else grDevices::hcl.colors(n_col, "Dark 3")
  }
  col <- rep_len(col, n_col)
  if (is.null(main)) main <- paste("tree", rec$id)
  if (is.null(cex)) cex <- if (length(rec$nodes) > 500) 0.4 else 0.8

  graphics::plot(layout$frame, layout$y, type = "n", xlab = xlab, ylab = "",
                 yaxt = "n", main = main, ...)
  child <- which(rec$parent > 0L)
  p <- rec$parent[child]
  graphics::segments(layout$frame[p], layout$y[p], layout$frame[p], layout$y[child], col = "grey60")
  graphics::segments(layout$frame[p], layout$y[child], layout$frame[child], layout$y[child],
                     col = "grey60")
  graphics::points(layout$frame, layout$y, pch = pch, cex = cex, col = col[level])
  if (legend && length(labels) > 0L) {
    graphics::legend("topleft", legend = labels, col = col, pch = pch, title = "state",
                     bg = "white", box.col = "grey80", cex = 0.8, inset = 0.01)
  }
  parent_id <- rec$nodes[c(NA, seq_along(rec$nodes))[rec$parent + 1L]]
  invisible(data.frame(node = rec$nodes, parent = parent_id, frame = layout$frame,
                       y = layout$y, state = if (is.null(node_state)) NA else node_state,
                       colour = col[level], stringsAsFactors = FALSE))
}

# Index of the requested tree in a lineage; the first tree when none is named.
pick_tree <- function(lineage, tree) {
  if (length(lineage$trees) == 0L) stop("the lineage has no trees to draw", call. = FALSE)
  if (is.null(tree)) return(1L)
  if (length(tree) != 1L || is.na(tree)) stop("'tree' must be a single tree id", call. = FALSE)
  ids <- vapply(lineage$trees, function(t) as.character(t$id), "")
  pick <- match(id_key(tree), ids)
  if (is.na(pick)) {
    shown <- paste(utils::head(ids, 5), collapse = ", ")
    stop(sprintf("tree '%s' is not in the data (trees: %s%s)", tree, shown,
                 if (length(ids) > 5) ", ..." else ""), call. = FALSE)
  }
  pick
}

# The state of every node of one tree record, in the record's internal order, from a data frame
# (tree, node, state) or a vector named by node id; NULL when no states are given.
match_states <- function(states, rec, tree_id) {
  if (is.null(states)) return(NULL)
  if (is.data.frame(states)) {
    if (!all(c("node", "state") %in% names(states))) {
      stop("'states' must have columns 'node' and 'state'", call. = FALSE)
    }
    if ("tree" %in% names(states)) states <- states[id_key(states$tree) == tree_id, ]
    keys <- id_key(states$node)
    values <- states$state
  } else {
    if (is.null(names(states))) stop("'states' must be a data frame or a vector named by node id",
                                     call. = FALSE)
    keys <- names(states)
    values <- states
  }
  at <- match(id_key(rec$nodes), keys)
  if (anyNA(at)) {
    stop(sprintf("'states' has no state for node '%s' of tree '%s'",
                 rec$nodes[which(is.na(at))[1]], tree_id), call. = FALSE)
  }
  values[at]
}

# Coordinates of the nodes of one tree given its internal parent indices (0 for the root,
# parents before children). The frame is the distance from the root. Leaves take the ranks
# 1, 2, ... in depth-first order, so branches never cross, and every other node sits at the
# mean height of its children: a chain stays on one line and a mother is centred between her
# daughters.
lineage_layout <- function(parent) {
  n <- length(parent)
  frame <- integer(n)
  for (i in seq_len(n)[-1L]) frame[i] <- frame[parent[i]] + 1L
  has_child <- logical(n)
  has_child[parent[parent > 0L]] <- TRUE
  y <- numeric(n)
  leaf <- which(!has_child)
  y[leaf] <- seq_along(leaf)
  total <- numeric(n)
  count <- integer(n)
  for (i in rev(seq_len(n))) {
    if (has_child[i]) y[i] <- total[i] / count[i]
    p <- parent[i]
    if (p > 0L) {
      total[p] <- total[p] + y[i]
      count[p] <- count[p] + 1L
    }
  }
  list(frame = frame, y = y)
}
