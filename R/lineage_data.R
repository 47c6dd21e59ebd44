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
#' The user's ids and row order are kept, and every per-node result
#' ([hmt_decode()], [hmt_posterior()]) comes back with one row per input row,
#' in the input order, with the user's ids.
#'
#' Ids may be integers or strings (or doubles: large numeric ids are told
#' apart to the last digit), in any row order. The root of a tree is the one
#' node whose parent is `NA`, `""` or `0` (the convention of many trackers;
#' `0` marks a root only in a tree in which no node has the id `0`). A
#' parent id that is not a node of the same tree is an error, as are a cycle
#' of parents, two roots, no root, a duplicated or empty node id and a node
#' with more than two children. The error names the tree and the node.
#'
#' @section Measurements:
#' Measurement columns are numeric, or factors of discrete symbols. A
#' missing value (`NA` or `NaN`) is a measurement that was not taken: it is
#' treated as missing at random, and the node is scored by the measurements
#' it has (the marginal density of its observed components; a missing symbol
#' has likelihood 1). A node without any measurement is kept: it carries a
#' hidden state that is inferred through the tree alone. Infinite values are
#' errors naming the tree and the node, and values beyond `1e150` in size
#' (whose squares overflow) are refused with a message that says how to
#' rescale the column.
#'
#' When `measurements` is `NULL`, every numeric column is a measurement
#' except the id columns and the bookkeeping columns `frame`, `time`, `t`,
#' `track`, `track_id`, `trackid`, `parent_track` and `state` (names
#' matched in any case); a message lists the columns chosen (silence it with
#' [suppressMessages()], or name the columns).
#'
#' @param data a data frame with one row per node, or a list of data frames
#'   (each holding one tree or several). An `hmt_lineage` is returned as is,
#'   or with the measurements chosen by `measurements` (which must be among
#'   its own).
#' @param tree,node,parent names of the tree id, node id and parent id
#'   columns. When `tree` is left at its default and the column is absent,
#'   every data frame is one tree, named after its list element (or
#'   numbered).
#' @param measurements names of the measurement columns, or `NULL` for every
#'   numeric column other than the ids and the bookkeeping columns (see the
#'   section on measurements). A factor column (for discrete symbols) is
#'   stored as its integer codes; its levels are kept.
#' @return An object of class `hmt_lineage`: a list with `trees` (one record
#'   per tree: `id`, the tree's key as a string; `nodes`, the user's node ids
#'   in internal order; `parent`, the internal index of each node's parent, 0
#'   for the root; `obs`, the n x D measurement matrix in internal order,
#'   `NA` where missing; `rows`, the position of each node's row in the
#'   input), `tree_ids` (the trees' ids as given), `measurements`, `levels`
#'   (levels of factor measurement columns) and `columns` (the id column
#'   names). `length()` gives the number of trees, `[` selects trees (by
#'   position or by tree id; at least one) and `as.data.frame()` gives the
#'   data back with the user's ids, in the input order.
#' @examples
#' cells <- data.frame(
#'   tree = "a",
#'   node = c("r", "m1", "d1", "d2", "e1"),
#'   parent = c(NA, "r", "m1", "m1", "d2"),
#'   size = c(1.0, 1.2, NA, 0.7, 0.8)
#' )
#' lin <- hmt_lineage(cells, measurements = "size")
#' lin
#' as.data.frame(lin)
#' # Roots marked with parent 0, as trackers write them:
#' tracked <- data.frame(node = 1:4, parent = c(0, 1, 2, 2), area = c(5, 6, 3, 3.2))
#' hmt_lineage(tracked, measurements = "area")
#' @export
hmt_lineage <- function(data, tree = "tree", node = "node", parent = "parent",
                        measurements = NULL) {
  if (inherits(data, "hmt_lineage")) {
    given <- list(tree = tree, node = node, parent = parent)
    given <- given[c(!missing(tree), !missing(node), !missing(parent))]
    return(reuse_lineage(data, given, measurements))
  }
  make_lineage(data, tree, node, parent, measurements, tree_required = !missing(tree))
}

# hmt_lineage() for data frames; tree_required says whether the tree column must exist, `also`
# names columns read besides the default choice of measurements.
make_lineage <- function(data, tree, node, parent, measurements, tree_required, also = NULL) {
  check_id_names(list(tree = tree, node = node, parent = parent))
  check_measurement_names(measurements)
  rows <- lineage_rows(data, tree, node, parent, measurements, tree_required, also)
  columns <- measurement_columns(rows)
  keys <- rows$keys
  tree_of <- rows$frame$tree
  forest <- relabel_forest(tree_of, keys, rows$frame$node, rows$frame$parent)
  visit <- forest$visit
  nodes <- rows$frame$node[visit]
  # The measurements in internal order, trees after one another.
  obs <- matrix(0, length(visit), length(columns), dimnames = list(NULL, rows$measurements))
  for (m in rows$measurements) obs[, m] <- columns[[m]][visit]
  # A frame column is kept with every tree, so that pictures of a fit can use the user's frames.
  frames <- frame_column(data)
  # So are the span and censoring of every cell of a table of cells, for the lineage diagram.
  spans <- cell_spans(data)
  ends <- cumsum(forest$sizes)
  # A single tree keeps the whole vectors, without copying them.
  whole <- length(ends) == 1L
  trees <- lapply(seq_along(ends), function(t) {
    at <- (ends[t] - forest$sizes[t] + 1L):ends[t]
    slice <- function(x) if (whole) x else x[at]
    record <- list(id = keys[t], nodes = slice(nodes), parent = slice(forest$parent),
                   obs = if (whole) obs else obs[at, , drop = FALSE], rows = slice(visit))
    if (!is.null(frames)) record$frame <- frames[visit[at]]
    if (!is.null(spans)) record$cell <- spans[visit[at], , drop = FALSE]
    record
  })
  first_rows <- visit[ends - forest$sizes + 1L]
  structure(
    list(
      trees = trees,
      tree_ids = unname(rows$tree_values[first_rows]),
      measurements = rows$measurements,
      levels = rows$levels,
      columns = list(tree = tree, node = node, parent = parent)
    ),
    class = "hmt_lineage"
  )
}

# The numeric values of the data's column named frame (in any case), or NULL.
frame_column <- function(data) {
  if (!is.data.frame(data)) return(NULL)
  hit <- which(tolower(names(data)) == "frame")
  if (length(hit) != 1L || !is.numeric(data[[hit]])) return(NULL)
  as.numeric(data[[hit]])
}

check_id_names <- function(ids) {
  for (arg in names(ids)) {
    value <- ids[[arg]]
    if (!is.character(value) || length(value) != 1L || is.na(value) || value == "") {
      stop(sprintf("'%s' must be a single column name", arg), call. = FALSE)
    }
  }
  values <- unlist(ids)
  twice <- anyDuplicated(values)
  if (twice > 0L) {
    first <- names(values)[match(values[twice], values)]
    stop(sprintf("'%s' and '%s' both name column '%s'", first, names(values)[twice],
                 values[twice]), call. = FALSE)
  }
}

check_measurement_names <- function(measurements) {
  if (!is.null(measurements) && (!is.character(measurements) || anyNA(measurements) ||
                                 any(measurements == ""))) {
    stop("'measurements' must be a character vector of column names or NULL", call. = FALSE)
  }
  twice <- anyDuplicated(measurements)
  if (twice > 0L) {
    stop(sprintf("'measurements' names column '%s' more than once", measurements[twice]),
         call. = FALSE)
  }
}

# A lineage handed to a function that also got column names: the id columns are fixed already,
# so naming others is a mistake; measurements select among the lineage's own.
reuse_lineage <- function(lineage, ids, measurements) {
  for (arg in names(ids)) {
    if (!identical(ids[[arg]], lineage$columns[[arg]])) {
      stop(sprintf(paste("'%s' names a column of a data frame, but 'data' is an hmt_lineage",
                         "already (made with %s = \"%s\")"), arg, arg, lineage$columns[[arg]]),
           call. = FALSE)
    }
  }
  if (is.null(measurements)) {
    return(lineage)
  }
  check_measurement_names(measurements)
  select_measurements(lineage, measurements, "'measurements'")
}

# The lineage with only the given measurements, in that order; `who` names what asked for them.
select_measurements <- function(lineage, measurements, who) {
  have <- lineage$measurements
  absent <- setdiff(measurements, have)
  if (length(absent) > 0L) {
    stop(sprintf("%s: the lineage has no measurement '%s' (its measurements: %s)", who, absent[1],
                 if (length(have) == 0L) "none" else paste(have, collapse = ", ")), call. = FALSE)
  }
  if (identical(measurements, have)) {
    return(lineage)
  }
  y <- unclass(lineage)
  y$trees <- lapply(y$trees, function(t) {
    t$obs <- t$obs[, measurements, drop = FALSE]
    t
  })
  y$measurements <- measurements
  y$levels <- y$levels[intersect(names(y$levels), measurements)]
  structure(y, class = class(lineage))
}

# Columns that describe a node without being emitted by its state, left out of the default
# measurements in any case of their names: the frame or time of a node, its track, and a known
# or simulated state.
bookkeeping_columns <- c("frame", "time", "t", "track", "track_id", "trackid", "parent_track",
                         "state")

# The default measurements of a data frame: its numeric columns but the ids and the bookkeeping
# columns, announced in a message.
default_measurements <- function(f, ids) {
  cols <- names(f)
  numeric <- vapply(f, is.numeric, logical(1))
  skip <- tolower(cols) %in% tolower(c(ids, bookkeeping_columns))
  chosen <- cols[numeric & !skip]
  left_out <- cols[numeric & skip & !(cols %in% ids)]
  why <- if (length(left_out) > 0L) {
    sprintf("every numeric column but the ids and %s", paste(left_out, collapse = ", "))
  } else {
    "every numeric column but the ids"
  }
  text <- if (length(chosen) == 0L) {
    sprintf("no measurement columns (%s: none); name them with 'measurements'", why)
  } else {
    sprintf("measurements: %s (%s); choose them with 'measurements'",
            paste(chosen, collapse = ", "), why)
  }
  message(structure(class = c("quillon_measurements_chosen", "message", "condition"),
                    list(message = paste0(text, "\n"), call = NULL, measurements = chosen)))
  chosen
}

# Gathers the id and measurement columns of every data frame into one frame with the columns
# tree (the number of the tree, in the order of their first rows), node and parent, and the
# measurements into another; also returns the tree ids in their original type, the trees' keys
# (strings), the measurement names and the levels of factor measurements.
lineage_rows <- function(data, tree, node, parent, measurements, tree_required, also = NULL) {
  frames <- if (is.data.frame(data)) list(data) else data
  if (!is.list(frames) || length(frames) == 0L ||
      !all(vapply(frames, is.data.frame, logical(1)))) {
    stop("'data' must be a data frame or a non-empty list of data frames", call. = FALSE)
  }
  where <- function(i) {
    if (length(frames) == 1L) "data" else sprintf("data frame %d", i)
  }
  ids <- c(tree, node, parent)
  if (is.null(measurements)) {
    first <- frames[[1]]
    candidates <- names(first)[vapply(first, is.numeric, logical(1))]
    check_unique_columns(first, candidates, where(1))
    for (col in candidates) check_plain_column(first[[col]], col, where(1))
    measurements <- union(default_measurements(first, ids), also)
  }
  clash <- intersect(measurements, ids)
  if (length(clash) > 0L) {
    stop(sprintf("column '%s' cannot be both an id column and a measurement", clash[1]),
         call. = FALSE)
  }
  parts <- vector("list", length(frames))
  keys_of <- vector("list", length(frames))
  values_of <- vector("list", length(frames))
  for (i in seq_along(frames)) {
    f <- frames[[i]]
    needed <- c(node, parent, measurements)
    has_tree <- tree %in% names(f)
    wanted <- c(tree = if (tree_required) tree, node = node, parent = parent,
                measurements = measurements)
    absent <- which(!(wanted %in% names(f)))
    if (length(absent) > 0L) {
      arg <- sub("[0-9]+$", "", names(wanted)[absent[1]])
      stop(sprintf("'%s': %s has no column '%s' (its columns: %s)", arg, where(i),
                   wanted[absent[1]], paste(names(f), collapse = ", ")), call. = FALSE)
    }
    check_unique_columns(f, c(if (has_tree) tree, needed), where(i))
    for (col in c(if (has_tree) tree, node, parent, measurements)) {
      check_plain_column(f[[col]], col, where(i))
    }
    if (has_tree) {
      values <- f[[tree]]
      if (is.factor(values)) values <- as.character(values)
    } else {
      list_name <- names(frames)[i]
      values <- rep(if (!is.null(list_name) && !is.na(list_name) && list_name != "") {
        list_name
      } else {
        as.character(i)
      }, nrow(f))
    }
    meas <- f[measurements]
    for (m in measurements) {
      column <- meas[[m]]
      # An empty column of a CSV file reads as logical NA: a measurement never taken.
      if (is.logical(column) && all(is.na(column))) {
        meas[[m]] <- as.numeric(column)
      } else if (!(is.numeric(column) || is.factor(column))) {
        hint <- if (is.character(column)) "; symbols given as text must be a factor" else ""
        stop(sprintf("%s: measurement column '%s' is not numeric (it holds %s values)%s",
                     where(i), m, class(column)[1], hint), call. = FALSE)
      }
    }
    # A key per distinct tree, and the number of every row's: a string per row takes long to
    # make and to compare.
    distinct <- unique(values)
    part <- data.frame(tree = match(values, distinct) + length(unlist(keys_of)))
    keys_of[[i]] <- id_key(distinct)
    part$tree_value <- values
    part$node <- id_values(f[[node]])
    part$parent <- id_values(f[[parent]])
    parts[[i]] <- part
    values_of[[i]] <- meas
  }
  frame <- bind_frames(parts)
  meas_frame <- bind_frames(values_of)
  if (nrow(frame) == 0L) {
    stop("'data' has no rows", call. = FALSE)
  }
  every_key <- unlist(keys_of)
  if (anyNA(every_key)) {
    stop(sprintf("row %d has no tree id (NA)", which(is.na(every_key[frame$tree]))[1]),
         call. = FALSE)
  }
  # Keys are distinct within a data frame, so a key seen twice is a tree in two data frames.
  if (anyDuplicated(every_key) > 0L) {
    key <- sort(unique(every_key[duplicated(every_key)]))[1]
    stop(sprintf("tree '%s' appears in data frames %s; give every tree one data frame", key,
                 paste(which(vapply(keys_of, function(k) key %in% k, logical(1))),
                       collapse = " and ")), call. = FALSE)
  }
  # Numbers are compared with "" only when they are text: the comparison would make a string of
  # every id.
  text <- is.character(frame$node)
  if (anyNA(frame$node) || (text && any(frame$node == ""))) {
    r <- which(if (text) is.na(frame$node) | frame$node == "" else is.na(frame$node))[1]
    stop(sprintf("tree '%s': a node has no id (%s in column '%s')", every_key[frame$tree[r]],
                 if (is.na(frame$node[r])) "NA" else "empty", node), call. = FALSE)
  }
  levels <- list()
  for (m in measurements) {
    if (is.factor(meas_frame[[m]])) levels[[m]] <- levels(meas_frame[[m]])
  }
  list(frame = frame, values = meas_frame, tree_values = frame$tree_value, keys = every_key,
       measurements = measurements, levels = levels)
}

# A column name that a data frame has twice would be read from its first copy only.
check_unique_columns <- function(f, used, where) {
  twice <- used[vapply(used, function(name) sum(names(f) == name) > 1L, logical(1))]
  if (length(twice) > 0L) {
    stop(sprintf("%s has %d columns named '%s'; give every column its own name", where,
                 sum(names(f) == twice[1]), twice[1]), call. = FALSE)
  }
}

# A column that holds one value per row: not a matrix or a list.
check_plain_column <- function(column, name, where) {
  if (is.list(column) && !is.data.frame(column)) {
    stop(sprintf("%s: column '%s' is a list; it must hold one value per row", where, name),
         call. = FALSE)
  }
  if (!is.null(dim(column))) {
    stop(sprintf(paste("%s: column '%s' is a matrix (%d columns); give every measurement its",
                       "own column"), where, name, NCOL(column)), call. = FALSE)
  }
}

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

# Measurements whose squares would overflow double precision in the sums of squares of EM.
largest_measurement <- 1e150

# The measurements as numeric columns in the order of the rows, named (factor columns as their
# codes), NA where missing (NaN too); an infinite value is an error naming tree and node, a value
# too large to be squared an error naming the column.
measurement_columns <- function(rows) {
  frame <- rows$frame
  meas <- rows$measurements
  columns <- stats::setNames(vector("list", length(meas)), meas)
  for (m in meas) {
    column <- rows$values[[m]]
    values <- if (is.factor(column)) as.numeric(as.integer(column)) else as.numeric(column)
    if (anyNA(values)) values[is.nan(values)] <- NA_real_
    # The extremes alone tell whether some value is infinite; all missing, they are (Inf, -Inf).
    span <- suppressWarnings(c(min(values, na.rm = TRUE), max(values, na.rm = TRUE)))
    bad <- if (all(is.finite(span))) integer(0) else which(is.infinite(values))
    if (length(bad) > 0L) {
      r <- bad[1]
      stop(sprintf("tree '%s', node '%s': measurement '%s' is not finite (%s)",
                   rows$keys[frame$tree[r]],
                   format_id(frame$node[r]), m, values[r]), call. = FALSE)
    }
    top <- max(abs(span[is.finite(span)]), -Inf)
    if (top > largest_measurement) {
      stop(sprintf(paste("measurement '%s' has values as large as %.3g, whose squares overflow;",
                         "rescale '%s' (multiply it by 1e%d, say)"), m, top, m,
                   -floor(log10(top))), call. = FALSE)
    }
    columns[[m]] <- values
  }
  columns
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

# Parents that mark a root besides NA: an empty id, and 0 in a tree without a node 0 (trackers
# write 0 for "no mother"). `tree` numbers the tree of every row.
root_marker <- function(parent, node, tree) {
  marker <- zero_id(parent)
  if (any(marker)) marker <- marker & !(tabulate(tree[zero_id(node)], max(tree)) > 0L)[tree]
  if (is.character(parent)) marker <- marker | (!is.na(parent) & parent == "")
  marker
}

# Ids that read as 0, as numbers or as text.
zero_id <- function(x) {
  if (is.numeric(x)) !is.na(x) & x == 0 else x %in% "0"
}

# Checks every tree and numbers its nodes in depth-first preorder from the root (the daughters
# of a division in the order of their ids), all trees in one pass; `tree` numbers the tree of
# every row (1.. in the order of their first rows), `keys` are the trees' keys. Returns `visit`
# (the rows in that order, tree after tree), `parent` (the internal parent of every visited row,
# 0 for a root) and the trees' `sizes`. Of an invalid table, the first tree with a fault is
# named, with its first fault in the order of `faults` (a cycle last).
relabel_forest <- function(tree, keys, node, parent) {
  n <- length(node)
  n_trees <- length(keys)
  is_root <- is.na(parent) | root_marker(parent, node, tree)
  by_id <- integer(n)
  by_id[order(node, method = "radix")] <- seq_len(n)
  codes <- id_codes(node, parent)
  table <- native_forest(tree, codes$node, codes$parent, is_root, by_id, n_trees, codes$width)
  sizes <- tabulate(tree, n_trees)
  # Every row reached from its tree's one root, and no id repeated: a table without a fault.
  if (all(table$reached == sizes) && !any(table$twice)) {
    return(list(visit = table$rows, parent = table$preorder_parent, sizes = sizes))
  }
  pidx <- table$parent
  pidx[pidx == 0L] <- NA_integer_
  twice <- table$twice
  orphan <- !is_root & is.na(pidx)
  roots <- tabulate(tree[is_root], n_trees)
  children <- tabulate(pidx, nbins = n)
  crowded <- children > 2L
  faults <- c("twice", "orphan", "no root", "roots", "crowded")
  flagged <- cbind(tabulate(tree[twice], n_trees) > 0L, tabulate(tree[orphan], n_trees) > 0L,
                   roots == 0L, roots > 1L, tabulate(tree[crowded], n_trees) > 0L)
  faulty <- which(rowSums(flagged) > 0L)
  # A tree of one root and no crowded node that is not walked whole holds a cycle.
  cyclic <- which(table$reached < sizes)
  t <- min(cyclic, faulty)
  fault <- if (t %in% faulty) faults[which(flagged[t, ])[1]] else "cycle"
  flags <- list(twice = twice, orphan = orphan, root = is_root, crowded = crowded,
                children = children)
  tree_fault(fault, keys[t], node, parent, pidx, tree == t, flags, table$rows)
}

# Codes of the node ids (equal codes for equal ids, from 1 to `width`) and of the parent ids (NA
# for a parent id that no node has), the parent of a row then being looked up among the codes of
# its own tree. Whole numbers in a range of at most twice as many values as rows are coded by
# subtraction, anything else by the distinct ids (a hash table of the ids and two lookups).
id_codes <- function(node, parent) {
  n <- length(node)
  if (n > 0L && is.numeric(node) && is.numeric(parent) && !is.object(node) &&
      !is.object(parent)) {
    low <- min(node)
    high <- max(node)
    if (low > -.Machine$integer.max && high <= .Machine$integer.max &&
        as.numeric(high) - low < 2 * n && (is.integer(node) || all(node == trunc(node)))) {
      width <- as.integer(high - low + 1)
      shift <- as.integer(low) - 1L
      # In integer arithmetic a parent id far outside the range overflows to NA, which is what
      # it becomes anyway.
      p <- if (is.integer(parent)) suppressWarnings(parent - shift) else parent - shift
      outside <- p < 1L | p > width
      if (is.double(p)) outside <- outside | p != trunc(p)
      p[outside] <- NA
      return(list(node = as.integer(node - shift), parent = as.integer(p), width = width))
    }
  }
  ids <- unique(node)
  list(node = match(node, ids), parent = match(parent, ids), width = length(ids))
}

# The error for the first fault of the tree `key` (its rows `rows`, a logical vector), from the
# flags of relabel_forest(); `reached` are the rows the walk from the roots reached.
tree_fault <- function(fault, key, node, parent, pidx, rows, flags, reached) {
  first <- function(flag) which(rows & flag)[1]
  fail <- function(fmt, ...) stop(sprintf(paste0("tree '%s': ", fmt), key, ...), call. = FALSE)
  switch(fault,
    twice = fail("node '%s' appears more than once", format_id(node[first(flags$twice)])),
    orphan = {
      u <- first(flags$orphan)
      fail("node '%s' has parent '%s', which is not a node of this tree", format_id(node[u]),
           format_id(parent[u]))
    },
    "no root" = fail(paste("no root (no node has parent NA, \"\" or 0); node '%s' is its own",
                           "ancestor (a cycle of parents)"),
                     format_id(node[cycle_member(pidx, which(rows)[1])])),
    roots = {
      roots <- which(rows & flags$root)
      fail("%d roots (nodes with parent NA, \"\" or 0): '%s'", length(roots),
           format_id(utils::head(node[roots], 5L)))
    },
    crowded = {
      u <- first(flags$crowded)
      fail("node '%s' has %d children ('%s'); a cell continues or divides into two",
           format_id(node[u]), flags$children[u], format_id(node[which(pidx == u)]))
    },
    cycle = {
      unreached <- rows
      unreached[reached] <- FALSE
      fail("node '%s' is its own ancestor (a cycle of parents)",
           format_id(node[cycle_member(pidx, which(unreached)[1])]))
    })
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
  if (...length() > 0L) stop("a lineage is indexed by its trees only: x[i]", call. = FALSE)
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
  if (!is.null(y$groups)) y$groups <- y$groups[keep]
  structure(y, class = class(x))
}

#' @export
print.hmt_lineage <- function(x, ...) {
  no_more_arguments(...)
  trees <- unclass(x)$trees
  sizes <- vapply(trees, function(t) length(t$nodes), integer(1))
  divisions <- step_counts(x)[["division"]]
  cat(sprintf("<hmt_lineage> %d tree%s, %d nodes, %d division%s\n", length(trees),
              if (length(trees) == 1L) "" else "s", sum(sizes), divisions,
              if (divisions == 1L) "" else "s"))
  meas <- x$measurements
  cat("measurements:", if (length(meas) == 0L) "none" else paste(meas, collapse = ", "), "\n")
  cat(sprintf("nodes per tree: %s\n", paste(unique(range(sizes)), collapse = " to ")))
  if (length(meas) > 0L) {
    gaps <- missing_counts(x)
    if (gaps$values > 0L) {
      cat(sprintf("missing: %d of %d values; %d node%s without any measurement\n", gaps$values,
                  sum(sizes) * length(meas), gaps$nodes, if (gaps$nodes == 1L) "" else "s"))
    }
  }
  invisible(x)
}

# The steps of the trees: nodes with one child (a sequential step) and nodes with two (a
# division).
step_counts <- function(lineage) {
  counts <- vapply(unclass(lineage)$trees, function(t) {
    # The nodes with one child and with two.
    as.numeric(tabulate(tabulate(t$parent, length(t$nodes)), 2L))
  }, numeric(2))
  c(sequential = as.integer(sum(counts[1L, ])), division = as.integer(sum(counts[2L, ])))
}

# Which transition blocks of a model the trees inform: sequential transitions need a node with
# one child, division probabilities a node with two. Every tree informs the root distribution.
informed_blocks <- function(lineage) step_counts(lineage) > 0L

# Missing values, and nodes without any measurement.
missing_counts <- function(lineage) {
  counts <- vapply(unclass(lineage)$trees, function(t) {
    gap <- is.na(t$obs)
    c(sum(gap), sum(rowSums(!gap) == 0L))
  }, numeric(2))
  list(values = as.integer(sum(counts[1, ])), nodes = as.integer(sum(counts[2, ])))
}

#' @export
as.data.frame.hmt_lineage <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- node_table(x, with_parent = TRUE)
  order_in <- input_order(x)
  # The frames and tracks of an imported lineage.
  for (column in c("frame", "track")) {
    values <- unlist(lapply(unclass(x)$trees, `[[`, column), use.names = FALSE)
    if (length(values) == nrow(out)) out[[column]] <- values[order_in]
  }
  obs <- do.call(rbind, lapply(unclass(x)$trees, `[[`, "obs"))[order_in, , drop = FALSE]
  for (m in x$measurements) {
    values <- obs[, m]
    lv <- x$levels[[m]]
    out[[m]] <- if (is.null(lv)) values else factor(lv[values], levels = lv)
  }
  at <- match(c("tree", "node", "parent"), names(out))
  names(out)[at] <- c(x$columns$tree, x$columns$node, x$columns$parent)
  out
}

# The position of every node of the input among the nodes of all trees in internal order (trees
# in lineage order): indexing a per-node result in internal order by it gives the input order.
input_order <- function(lineage) {
  rows <- unlist(lapply(unclass(lineage)$trees, `[[`, "rows"), use.names = FALSE)
  # Rows kept in internal order already (the usual case) need no sort.
  if (!is.unsorted(rows, strictly = TRUE)) return(seq_along(rows))
  order(rows)
}

# The user's tree and node ids of every node (and its parent's id, NA for a root): in the
# order of the input rows, or with internal = TRUE trees in lineage order and nodes in internal
# order. The key columns of every per-node result.
node_table <- function(lineage, with_parent = FALSE, internal = FALSE) {
  trees <- unclass(lineage)$trees
  n <- vapply(trees, function(t) length(t$nodes), integer(1))
  out <- list(tree = rep(lineage$tree_ids, n), node = do.call(c, lapply(trees, `[[`, "nodes")))
  if (with_parent) {
    out$parent <- do.call(c, lapply(trees, function(t) {
      t$nodes[replace(t$parent, t$parent == 0L, NA)]
    }))
  }
  # The group of a tree, for lineages of several conditions.
  if (!is.null(lineage$groups)) out$group <- rep(lineage$groups, n)
  # Column by column (indexing the data frame would also check row names for duplicates), and
  # not at all when the input rows are in internal order already.
  if (!internal) {
    at <- input_order(lineage)
    if (is.unsorted(at)) out <- lapply(out, `[`, at)
  }
  structure(out, class = "data.frame", row.names = .set_row_names(sum(n)))
}
