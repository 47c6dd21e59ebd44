# Lineages from a tracking graph, as TrackMate and GEFF files hold them: nodes (an object at a
# frame) and edges (a link from an object to the same cell at a later frame, or to a daughter).
# The graph is cut into cell tracks (runs of nodes between divisions) and goes through the
# checks and the fault report of a track table (track_nodes()), with the faults only a graph can
# have (a node with two parents, a link within one frame) added to its lineage's.

# The node table of a graph. `nodes`: a data frame with the columns id (unique), frame (whole
# numbers), optionally tree (the file's lineage or track id of every node), and the
# measurements; `edges`: a data frame with the columns source and target (node ids). `what`
# names the file in errors. Node ids are the graph's; a frame a cell skips becomes a node named
# "track:frame", where the track is "node <id>" after the cell's first node.
graph_nodes <- function(nodes, edges, measurements, on_error, max_nodes, what) {
  id <- track_key(nodes$id)
  if (anyNA(id)) {
    stop(sprintf("%s: node %d has no id", what, which(is.na(id))[1]), call. = FALSE)
  }
  twice <- anyDuplicated(id)
  if (twice > 0L) {
    stop(sprintf("%s: node id '%s' appears twice", what, id[twice]), call. = FALSE)
  }
  frame <- nodes$frame
  bad <- which(!is.finite(frame) | frame != round(frame))
  if (length(bad) > 0L) {
    stop(sprintf("%s: node '%s' has no whole frame (%s)", what, id[bad[1]], format(frame[bad[1]])),
         call. = FALSE)
  }
  from <- match(track_key(edges$source), id)
  to <- match(track_key(edges$target), id)
  unknown <- which(is.na(from) | is.na(to))
  if (length(unknown) > 0L) {
    e <- unknown[1]
    stop(sprintf("%s: edge %d links node '%s' to node '%s', and %s is not a node", what, e,
                 track_key(edges$source[e]), track_key(edges$target[e]),
                 if (is.na(from[e])) sprintf("'%s'", track_key(edges$source[e])) else
                   sprintf("'%s'", track_key(edges$target[e]))), call. = FALSE)
  }
  # Links point forward in time, whichever end the file names first.
  flip <- frame[from] > frame[to]
  parent <- ifelse(flip, to, from)
  child <- ifelse(flip, from, to)
  pair <- !duplicated(cbind(parent, child)) & parent != child
  parent <- parent[pair]
  child <- child[pair]
  n <- length(id)
  faults <- list()
  same <- which(frame[parent] == frame[child])
  children <- tabulate(parent, n)
  parents <- tabulate(child, n)
  # A node continues its parent's cell when it is its parent's only child.
  up <- rep(NA_integer_, n)
  keep <- !(seq_along(parent) %in% same) & !duplicated(child)
  up[child[keep]] <- parent[keep]
  start <- is.na(up) | children[up] != 1L
  cell <- integer(n)
  for (v in order(frame)) cell[v] <- if (start[v]) v else cell[up[v]]
  cell_name <- paste("node", id)
  # A merge joins the lineages of its parents: each is reported.
  for (v in which(parents > 1L)) {
    from <- parent[child == v]
    faults[[length(faults) + 1L]] <- data.frame(
      track = unique(cell_name[cell[c(v, from)]]), message = sprintf(
        "node '%s' has %d parents (%s): tracks merge there", id[v], parents[v],
        quote_ids(id[from])))
  }
  for (e in same) {
    faults[[length(faults) + 1L]] <- data.frame(
      track = cell_name[cell[child[e]]], message = sprintf(
        "nodes '%s' and '%s' are linked but both at frame %s", id[parent[e]], id[child[e]],
        frame_label(frame[child[e]])))
  }
  rows <- data.frame(track = cell_name[cell], frame = frame,
                     mother = ifelse(start & !is.na(up), cell_name[cell[up]], NA_character_),
                     stringsAsFactors = FALSE)
  if (!is.null(nodes$tree)) rows$tree <- track_key(nodes$tree)
  for (m in measurements) rows[[m]] <- nodes[[m]]
  track_nodes(rows, "track", "frame", "mother", tree = if (!is.null(nodes$tree)) "tree",
              measurements = measurements, on_error = on_error, interval = 1,
              mother_where = sprintf("the links of %s", what), max_nodes = max_nodes,
              faults = if (length(faults) > 0L) do.call(rbind, faults), row_ids = id)
}

# Evaluates `expr` with its errors and warnings (the tracking faults of a lineage, a value that
# is no measurement) prefixed by the file they come from, `what`, unless they name it already.
naming_file <- function(what, expr) {
  prefix <- function(m) if (grepl(what, m, fixed = TRUE)) m else paste0(what, ": ", m)
  withCallingHandlers(
    tryCatch(expr, error = function(e) stop(prefix(conditionMessage(e)), call. = FALSE)),
    warning = function(w) {
      warning(prefix(conditionMessage(w)), call. = FALSE)
      invokeRestart("muffleWarning")
    })
}
