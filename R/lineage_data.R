#' Lineage trees from a data frame of tracked cells
#'
#' Reads lineage trees in the user's own terms (one row per node, a tree
#' column, a node id column, a parent id column and measurement columns) and
#' checks them. Every tree is relabelled into the order the inference code
#' works in: nodes numbered 1..n in depth-first preorder from the root, so
#' the root is node 1 and every parent comes before its children. Of the two
#' daughters of a division, the one with the smaller id (compared as numbers
#' for numeric ids, as strings in the C locale otherwise) is numbered first
#' and is the first daughter of the division pair (see [hmt_model()]), so
#' the numbering of a tree does not depend on the order of its rows.
#' The user's ids are kept, and every result is reported with them.
#'
#' Ids may be integers or strings (or doubles: large numeric ids are told
#' apart to the last digit), in any row order. The root of a tree is
#' the one node whose parent is `NA`; a parent id that is not a node of the
#' same tree (including an empty string) is an error, as are a cycle of
#' parents, two roots, no root, a duplicated node id, a node with more than
#' two children, a measurement column that is not numeric and a missing or
#' infinite measurement. The error names the tree and the node.
#'
#' A tree whose root divides at once, or a tree of a single node, is accepted
#' here and fitted like any other, but its posterior probabilities are `NA`
#' and decoding refuses it, because the decoding and posterior code needs
#' the root cell followed for at least one frame before it divides.
#'
#' @param data a data frame with one row per node, or a list of data frames
#'   (each holding one tree or several). An `hmt_lineage` is returned as is.
#' @param tree,node,parent names of the tree id, node id and parent id
#'   columns. When `tree` is left at its default and the column is absent,
#'   every data frame is one tree, named after its list element (or
#'   numbered).
#' @param measurements names of the measurement columns. `NULL` takes every
#'   numeric column other than the id columns and columns named `state`,
#'   `frame` or `time`.
#'   A factor column (for discrete symbols) is stored as its integer codes;
#'   its levels are kept.
#' @return An object of class `hmt_lineage`: a list with `trees` (one record
#'   per tree: `id`, the tree's key as a string; `nodes`, the user's node ids
#'   in internal order; `parent`, the internal index of each node's parent, 0
#'   for the root; `obs`, the n x D measurement matrix in internal order),
#'   `tree_ids` (the trees' ids as given), `measurements`, `levels` (levels
#'   of factor measurement columns) and `columns` (the id column names).
#'   `length()` gives the number of trees, `[` selects trees (by position or
#'   by tree id; at least one) and
#'   `as.data.frame()` gives the data back with the user's ids.
#' @examples
#' cells <- data.frame(
#'   tree = "a",
#'   node = c("r", "m1", "d1", "d2", "e1"),
#'   parent = c(NA, "r", "m1", "m1", "d2"),
#'   size = c(1.0, 1.2, 0.6, 0.7, 0.8)
#' )
#' lin <- hmt_lineage(cells)
#' lin
#' as.data.frame(lin)
#' @export
hmt_lineage <- function(data, tree = "tree", node = "node", parent = "parent",
                        measurements = NULL) {
  if (inherits(data, "hmt_lineage")) {
    return(data)
  }
  for (arg in list(list(tree, "tree"), list(node, "node"), list(parent, "parent"))) {
    if (!is.character(arg[[1]]) || length(arg[[1]]) != 1L || is.na(arg[[1]]) || arg[[1]] == "") {
      stop(sprintf("'%s' must be a single column name", arg[[2]]), call. = FALSE)
    }
  }
  if (!is.null(measurements) && (!is.character(measurements) || anyNA(measurements))) {
    stop("'measurements' must be a character vector of column names or NULL", call. = FALSE)
  }
  twice <- anyDuplicated(measurements)
  if (twice > 0L) {
    stop(sprintf("'measurements' names column '%s' more than once", measurements[twice]),
         call. = FALSE)
  }
  rows <- lineage_rows(data, tree, node, parent, measurements, tree_required = !missing(tree))
  obs <- measurement_matrix(rows)
  keys <- rows$frame$tree
  by_tree <- split(seq_along(keys), factor(keys, levels = unique(keys)))
  trees <- lapply(seq_along(by_tree), function(j) {
    i <- by_tree[[j]]
    relabel_tree(keys[i[1]], rows$frame$node[i], rows$frame$parent[i], obs[i, , drop = FALSE])
  })
  first_rows <- vapply(by_tree, `[`, integer(1), 1L)
  structure(
    list(
      trees = unname(trees),
      tree_ids = unname(rows$tree_values[first_rows]),
      measurements = rows$measurements,
      levels = rows$levels,
      columns = list(tree = tree, node = node, parent = parent)
    ),
    class = "hmt_lineage"
  )
}

# Gathers the id and measurement columns of every data frame into one frame with the columns
# tree (character key), node, parent and the measurements; also returns the tree ids in their
# original type, the measurement names and the levels of factor measurements.
lineage_rows <- function(data, tree, node, parent, measurements, tree_required) {
  frames <- if (is.data.frame(data)) list(data) else data
  if (!is.list(frames) || length(frames) == 0L ||
      !all(vapply(frames, is.data.frame, logical(1)))) {
    stop("'data' must be a data frame or a non-empty list of data frames", call. = FALSE)
  }
  where <- function(i) {
    if (length(frames) == 1L) "data" else sprintf("data frame %d", i)
  }
  if (is.null(measurements)) {
    first <- frames[[1]]
    numeric_cols <- names(first)[vapply(first, is.numeric, logical(1))]
    measurements <- setdiff(numeric_cols, c(tree, node, parent, not_measurements))
  }
  clash <- intersect(measurements, c(tree, node, parent))
  if (length(clash) > 0L) {
    stop(sprintf("column '%s' cannot be both an id column and a measurement", clash[1]),
         call. = FALSE)
  }
  parts <- vector("list", length(frames))
  values_of <- vector("list", length(frames))
  for (i in seq_along(frames)) {
    f <- frames[[i]]
    needed <- c(node, parent, measurements)
    absent <- setdiff(needed, names(f))
    if (length(absent) > 0L) {
      stop(sprintf("%s has no column '%s' (its columns: %s)", where(i), absent[1],
                   paste(names(f), collapse = ", ")), call. = FALSE)
    }
    if (tree %in% names(f)) {
      values <- f[[tree]]
      if (is.factor(values)) values <- as.character(values)
    } else if (tree_required) {
      stop(sprintf("%s has no column '%s' (its columns: %s)", where(i), tree,
                   paste(names(f), collapse = ", ")), call. = FALSE)
    } else {
      list_name <- names(frames)[i]
      values <- rep(if (!is.null(list_name) && !is.na(list_name) && list_name != "") {
        list_name
      } else {
        as.character(i)
      }, nrow(f))
    }
    for (m in measurements) {
      column <- f[[m]]
      if (!(is.numeric(column) || is.factor(column))) {
        hint <- if (is.character(column)) "; symbols given as text must be a factor" else ""
        stop(sprintf("%s: measurement column '%s' is not numeric (it holds %s values)%s",
                     where(i), m, class(column)[1], hint), call. = FALSE)
      }
    }
    part <- data.frame(tree = id_key(values), stringsAsFactors = FALSE)
    part$tree_value <- values
    part$source <- rep(i, nrow(f))
    part$node <- id_values(f[[node]])
    part$parent <- id_values(f[[parent]])
    parts[[i]] <- part
    values_of[[i]] <- f[measurements]
  }
  frame <- bind_frames(parts)
  meas_frame <- bind_frames(values_of)
  if (nrow(frame) == 0L) {
    stop("'data' has no rows", call. = FALSE)
  }
  if (anyNA(frame$tree)) {
    stop(sprintf("row %d has no tree id (NA)", which(is.na(frame$tree))[1]), call. = FALSE)
  }
  if (length(frames) > 1L) {
    spread <- tapply(frame$source, frame$tree, function(x) length(unique(x)))
    if (any(spread > 1L)) {
      key <- names(spread)[spread > 1L][1]
      stop(sprintf("tree '%s' appears in data frames %s; give every tree one data frame",
                   key, paste(unique(frame$source[frame$tree == key]), collapse = " and ")),
           call. = FALSE)
    }
  }
  missing_node <- which(is.na(frame$node))
  if (length(missing_node) > 0L) {
    r <- missing_node[1]
    stop(sprintf("tree '%s': a node has no id (NA in column '%s')", frame$tree[r], node),
         call. = FALSE)
  }
  levels <- list()
  for (m in measurements) {
    if (is.factor(meas_frame[[m]])) levels[[m]] <- levels(meas_frame[[m]])
  }
  list(frame = frame, values = meas_frame, tree_values = frame$tree_value,
       measurements = measurements, levels = levels)
}

# Numeric columns that describe a node without being emitted by its state, left out of the
# default measurements: a known or simulated state, and the time of the frame.
not_measurements <- c("state", "frame", "time")

# Row-binds data frames with the same columns, column by column (much faster than rbind on
# large data); factor columns get the union of their levels, in order of appearance.
bind_frames <- function(frames) {
  if (length(frames) == 1L) {
    return(frames[[1]])
  }
  columns <- lapply(names(frames[[1]]), function(name) {
    pieces <- lapply(frames, `[[`, name)
    if (any(vapply(pieces, is.factor, logical(1)))) {
      labels <- lapply(pieces, function(p) if (is.factor(p)) levels(p) else unique(as.character(p)))
      return(factor(unlist(lapply(pieces, as.character)), levels = unique(unlist(labels))))
    }
    do.call(c, pieces)
  })
  names(columns) <- names(frames[[1]])
  as.data.frame(columns, stringsAsFactors = FALSE, optional = TRUE)
}

# Ids are compared by value; factors compare by their labels.
id_values <- function(x) {
  if (is.factor(x)) as.character(x) else x
}

# The measurements as a numeric matrix (factor columns as their codes); a missing or infinite
# value is an error naming tree and node.
measurement_matrix <- function(rows) {
  frame <- rows$frame
  meas <- rows$measurements
  obs <- matrix(0, nrow(frame), length(meas), dimnames = list(NULL, meas))
  for (m in meas) {
    column <- rows$values[[m]]
    values <- if (is.factor(column)) as.numeric(as.integer(column)) else as.numeric(column)
    bad <- which(!is.finite(values))
    if (length(bad) > 0L) {
      r <- bad[1]
      what <- if (is.na(values[r])) "missing (NA)" else "not finite"
      stop(sprintf("tree '%s', node '%s': measurement '%s' is %s", frame$tree[r],
                   format_id(frame$node[r]), m, what), call. = FALSE)
    }
    obs[, m] <- values
  }
  obs
}

format_id <- function(x) {
  paste(id_key(x), collapse = "', '")
}

# Ids as strings that tell different ids apart: as.character() keeps only 15 significant digits
# of a double, so large numeric ids (database keys read as doubles) would share one string.
id_key <- function(x) {
  key <- as.character(x)
  if (is.double(x) && !is.object(x)) {
    lossy <- which(!is.na(x) & suppressWarnings(as.numeric(key)) != x)
    key[lossy] <- sprintf("%.17g", x[lossy])
  }
  key
}

# Checks one tree and numbers its nodes in depth-first preorder from the root (the daughters
# of a division in the order of their ids). Returns the tree record.
relabel_tree <- function(key, node, parent, obs) {
  n <- length(node)
  fail <- function(fmt, ...) stop(sprintf(paste0("tree '%s': ", fmt), key, ...), call. = FALSE)
  dup <- anyDuplicated(node)
  if (dup > 0L) {
    fail("node '%s' appears more than once", format_id(node[dup]))
  }
  is_root <- is.na(parent)
  pidx <- match(parent, node)
  orphan <- which(!is_root & is.na(pidx))
  if (length(orphan) > 0L) {
    u <- orphan[1]
    fail("node '%s' has parent '%s', which is not a node of this tree", format_id(node[u]),
         format_id(parent[u]))
  }
  roots <- which(is_root)
  if (length(roots) == 0L) {
    fail("no root (no node has parent NA); node '%s' is its own ancestor (a cycle of parents)",
         format_id(node[cycle_member(pidx, 1L)]))
  }
  if (length(roots) > 1L) {
    fail("%d roots (nodes with parent NA): '%s'", length(roots),
         format_id(utils::head(node[roots], 5L)))
  }
  counts <- tabulate(pidx, nbins = n)
  crowded <- which(counts > 2L)
  if (length(crowded) > 0L) {
    u <- crowded[1]
    fail("node '%s' has %d children ('%s'); a cell continues or divides into two",
         format_id(node[u]), counts[u], format_id(node[which(pidx == u)]))
  }
  # The daughters of a division are numbered in the order of their ids, so that which daughter
  # is the first of an ordered division pair never depends on the order of the rows.
  by_id <- order(node, method = "radix")
  position_by_id <- integer(n)
  position_by_id[by_id] <- seq_len(n)
  visit <- by_id[preorder(position_by_id[pidx[by_id]], position_by_id[roots])]
  if (length(visit) < n) {
    fail("node '%s' is its own ancestor (a cycle of parents)",
         format_id(node[cycle_member(pidx, setdiff(seq_len(n), visit)[1])]))
  }
  position <- integer(n)
  position[visit] <- seq_len(n)
  internal_parent <- position[pidx[visit]]
  internal_parent[1] <- 0L
  tree_obs <- obs[visit, , drop = FALSE]
  rownames(tree_obs) <- NULL
  list(id = key, nodes = node[visit], parent = as.integer(internal_parent), obs = tree_obs,
       colnames = colnames(obs))
}

# Depth-first preorder from root, the child in the earlier row first; pidx[u] is the row of
# u's parent. Rows not reachable from the root (a cycle) are left out.
preorder <- function(pidx, root) {
  n <- length(pidx)
  kids <- which(!is.na(pidx))
  is_second <- duplicated(pidx[kids])
  first <- rep(NA_integer_, n)
  second <- rep(NA_integer_, n)
  first[pidx[kids[!is_second]]] <- kids[!is_second]
  second[pidx[kids[is_second]]] <- kids[is_second]
  out <- integer(n)
  stack <- integer(n)
  top <- 1L
  stack[1] <- root
  k <- 0L
  while (top > 0L) {
    u <- stack[top]
    top <- top - 1L
    # Walk down the chain of first children; second children wait on the stack.
    while (!is.na(u)) {
      k <- k + 1L
      out[k] <- u
      s <- second[u]
      if (!is.na(s)) {
        top <- top + 1L
        stack[top] <- s
      }
      u <- first[u]
    }
  }
  out[seq_len(k)]
}

# A row on the cycle above row u: follow parents until a row repeats.
cycle_member <- function(pidx, u) {
  seen <- logical(length(pidx))
  while (!seen[u]) {
    seen[u] <- TRUE
    u <- pidx[u]
  }
  u
}

#' @export
length.hmt_lineage <- function(x) {
  length(unclass(x)$trees)
}

#' @export
`[.hmt_lineage` <- function(x, i, ...) {
  y <- unclass(x)
  keys <- vapply(y$trees, `[[`, character(1), "id")
  keep <- if (is.character(i)) match(i, keys) else seq_along(y$trees)[i]
  if (anyNA(keep)) {
    stop(if (is.character(i)) sprintf("no tree '%s' in the lineage", i[is.na(keep)][1]) else
      "tree index out of range", call. = FALSE)
  }
  # Nothing downstream has a meaning for a lineage without trees.
  if (length(keep) == 0L) {
    stop("the selection holds no tree", call. = FALSE)
  }
  y$trees <- y$trees[keep]
  y$tree_ids <- y$tree_ids[keep]
  structure(y, class = class(x))
}

#' @export
print.hmt_lineage <- function(x, ...) {
  trees <- unclass(x)$trees
  sizes <- vapply(trees, function(t) length(t$nodes), integer(1))
  divisions <- vapply(trees, function(t) sum(tabulate(t$parent, length(t$nodes)) == 2L),
                      integer(1))
  cat(sprintf("<hmt_lineage> %d tree%s, %d nodes, %d division%s\n", length(trees),
              if (length(trees) == 1L) "" else "s", sum(sizes), sum(divisions),
              if (sum(divisions) == 1L) "" else "s"))
  meas <- x$measurements
  cat("measurements:", if (length(meas) == 0L) "none" else paste(meas, collapse = ", "), "\n")
  cat(sprintf("nodes per tree: %s\n", paste(unique(range(sizes)), collapse = " to ")))
  unusable <- unusable_trees(x)
  if (length(unusable) > 0L) {
    cat(sprintf("not usable for decoding (single node or dividing root): %s\n",
                paste0("'", utils::head(names(unusable), 5L), "'", collapse = ", ")))
  }
  invisible(x)
}

#' @export
as.data.frame.hmt_lineage <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- node_table(x, with_parent = TRUE)
  obs <- do.call(rbind, lapply(unclass(x)$trees, `[[`, "obs"))
  for (m in x$measurements) {
    values <- obs[, m]
    lv <- x$levels[[m]]
    out[[m]] <- if (is.null(lv)) values else factor(lv[values], levels = lv)
  }
  names(out)[1:3] <- c(x$columns$tree, x$columns$node, x$columns$parent)
  out
}

# The user's tree and node ids of every node (and its parent's id, NA for a root), trees in
# lineage order, nodes in internal order: the key columns of every per-node result.
node_table <- function(lineage, with_parent = FALSE) {
  trees <- unclass(lineage)$trees
  n <- vapply(trees, function(t) length(t$nodes), integer(1))
  out <- data.frame(tree = rep(lineage$tree_ids, n), stringsAsFactors = FALSE)
  out$node <- do.call(c, lapply(trees, `[[`, "nodes"))
  if (with_parent) {
    out$parent <- do.call(c, lapply(trees, function(t) {
      t$nodes[replace(t$parent, t$parent == 0L, NA)]
    }))
  }
  out
}

# Trees the decoding and posterior entry points cannot take, named by tree key: a single node,
# or a root that divides.
unusable_trees <- function(lineage) {
  trees <- unclass(lineage)$trees
  bad <- vapply(trees, function(t) length(t$nodes) < 2L || sum(t$parent == 1L) != 1L,
                logical(1))
  ids <- vapply(trees, `[[`, character(1), "id")
  stats::setNames(which(bad), ids[bad])
}
