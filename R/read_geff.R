#' Lineage trees from a GEFF file
#'
#' Reads a tracking graph in the Graph Exchange File Format (GEFF): a Zarr
#' v2 group with the node ids (`nodes/ids`), node properties
#' (`nodes/props/<name>/values`, with an optional `missing` array that marks
#' nodes without a value, read as `NA`), the edges (`edges/ids`, one row of
#' source and target node per edge) and the `geff` entry of its `.zattrs`.
#' Every node is a node of a lineage, named by its GEFF node id, and every
#' edge links a node to the same cell at a later time or to a daughter. The
#' graph goes through the checks of [hmt_tracks()]: a node with two parents
#' (tracks that merge), an edge between two nodes of the same time, a cell
#' with more than two daughters and the other tracking errors of a lineage
#' stop the import or, with `on_error = "drop"`, leave that lineage out with
#' a warning. A time step that a cell skips (an edge that closes a gap)
#' becomes a node without measurements, named `"node <id>:<frame>"` after the
#' first node of its cell and the skipped frame.
#'
#' The metadata must declare a time axis (an entry of `axes` with type
#' `"time"`); its property gives the time of every node. Times are turned
#' into frames by the time step, the most common difference between the
#' times of linked nodes: frames (whole numbers a step of 1 from each
#' other) are taken as they are, and times with another step, such as 0,
#' 0.5, 1, ... or 0, 300, 600, ... seconds, become frames 0, 1, 2, ...
#' (counted from the earliest time when
#' the times are not whole multiples of the step). A time that lies a
#' fraction of a step off the others is an error. The lineage keeps the
#' time of every node in the axis's unit (frame times step), so
#' [plot_lineage()] labels its axis with the axis's name and unit. When the
#' metadata name a lineage property (`track_node_props`, key `lineage`), it
#' names the lineages and must agree with the edges; otherwise a lineage is
#' named `"node <id>"` after its root.
#'
#' Arrays are read with the Zarr package pizzarr; their chunks are
#' decompressed by quillon and must expand to their size. Supported
#' compressors: none, Zstd (frames that record their size, as Zarr writers
#' make them), Blosc (version 1 chunks, with the internal
#' compressors BloscLZ, LZ4, LZ4HC, zlib and Zstd, and byte, bit or no
#' shuffle; not Snappy), zlib, gzip, LZ4, bzip2 and LZMA. Supported data
#' types: booleans, integers, floats and strings; no filters other than
#' the vlen-utf8 of string arrays. Zarr v3 groups are not read.
#'
#' @param path the folder of a GEFF group (such as `"tracks.geff"`, or
#'   `"experiment.zarr/tracks"`).
#' @param measurements the node properties to take as measurements (such as
#'   `c("AREA", "MEAN_INTENSITY_CH1")`), each with one value per node:
#'   numbers, booleans (read as 0 and 1) or strings (read as a factor of
#'   discrete symbols). `NULL` takes the numeric properties that can be
#'   measurements of a cell, with a message: never the ids, the time and
#'   space axes, the lineage and track id properties, `seg_id`, properties
#'   named as identifiers (`cell_ID`, `spot_id`, ...), positions, frames and
#'   times, nor a property with one value in every track (see
#'   [hmt_tracks()]); more than five such properties is an error that lists
#'   them, to be chosen from with `measurements`.
#' @param on_error `"stop"` or `"drop"`: what a lineage with a tracking
#'   error does, as for [hmt_tracks()].
#' @param max_nodes the most nodes the file may hold and the lineages may
#'   make (time steps a cell skips included), as for [hmt_tracks()].
#' @return An [hmt_lineage()] whose nodes are named by their GEFF node ids
#'   (gap nodes as above) and whose `frame` is the time of every node;
#'   `as.data.frame()` gives its node table. [hmt_write_geff()] writes the
#'   states of a fit to it into a copy of the file.
#' @seealso [hmt_write_geff()], [hmt_read_trackmate()], [hmt_tracks()]
#' @examples
#' path <- system.file("extdata", "trackmate", "FakeTracks.geff", package = "quillon")
#' if (requireNamespace("pizzarr", quietly = TRUE)) {
#'   lin <- hmt_read_geff(path, measurements = c("AREA", "MEAN_INTENSITY_CH1"))
#'   lin
#'   head(as.data.frame(lin))
#' }
#' @export
hmt_read_geff <- function(path, measurements = NULL, on_error = c("stop", "drop"),
                          max_nodes = 1e8) {
  check_zarr_packages()
  on_error <- on_error_choice(on_error)
  check_folder_arg(path, "path")
  if (!is.numeric(max_nodes) || length(max_nodes) != 1L || is.na(max_nodes) || max_nodes < 1) {
    stop("'max_nodes' must be a number of at least 1", call. = FALSE)
  }
  what <- sprintf("GEFF '%s'", path)
  meta <- geff_metadata(path, what)
  ids <- geff_node_ids(path, what, max_nodes)
  n <- length(ids)
  props <- geff_node_props(path, what, n)
  roles <- geff_roles(meta, props, what)
  chosen <- geff_chosen_props(props, measurements, roles, what)
  read_prop <- function(name) {
    problem <- props$problem[props$name == name]
    if (!is.na(problem)) stop(problem, call. = FALSE)
    geff_prop_values(path, name, what, n)
  }
  edges <- geff_edges(path, what, max_nodes)
  time <- read_prop(meta$time$name)
  frames <- geff_frames(time, ids, edges, meta$time, what)
  nodes <- data.frame(id = ids, frame = frames$frame, stringsAsFactors = FALSE)
  if (!is.null(meta$lineage)) {
    tree <- read_prop(meta$lineage)
    gone <- which(is.na(tree))
    if (length(gone) > 0L) {
      stop(sprintf("%s: node '%s' has no lineage id (property '%s')", what, ids[gone[1]],
                   meta$lineage), call. = FALSE)
    }
    nodes$tree <- tree
  }
  for (m in chosen) {
    values <- read_prop(m)
    nodes[[m]] <- if (is.character(values)) factor(values) else values
  }
  table <- naming_file(what, graph_nodes(nodes, edges, chosen, on_error, max_nodes, what))
  if (is.null(measurements)) {
    keep <- default_track_measurements(table[chosen], character(0), table$track)
    table <- table[c(node_table_ids, keep)]
  }
  # The frames become times again, so that the lineage speaks the file's unit.
  table$frame <- frames$origin + table$frame * frames$step
  lineage <- naming_file(what, track_lineage(table, keys = list(node = "id"),
                                             time = list(column = meta$time$name,
                                                         unit = meta$time$unit,
                                                         interval = frames$step)))
  out <- unclass(lineage)
  out$source <- list(format = "GEFF", what = what)
  structure(out, class = class(lineage))
}

# Node properties that are never measurements by default: the axes, the lineage and track id
# properties and the segmentation label (`never`), and those named as identifiers (`ids`).
geff_roles <- function(meta, props, what) {
  for (p in c(meta$lineage, meta$time$name)) {
    if (!(p %in% props$name)) {
      stop(sprintf(paste("%s: its metadata name node property '%s', which it does not hold",
                         "(its node properties: %s)"), what, p,
                   if (nrow(props) == 0L) "none" else paste(props$name, collapse = ", ")),
           call. = FALSE)
    }
  }
  never <- c(meta$axes$name, meta$lineage, meta$tracklet, "seg_id")
  ids <- props$name[grepl("(^|[_. ])id$", props$name, ignore.case = TRUE)]
  list(never = never, ids = ids, time = meta$time$name, lineage = meta$lineage)
}

# Columns of the node tables that a measurement cannot be named.
geff_reserved <- function() unique(c("id", "mother", node_table_ids))

# The node properties read as measurements: those named (checked), or every scalar numeric or
# boolean property that can be one, from which default_track_measurements() chooses.
geff_chosen_props <- function(props, measurements, roles, what) {
  if (is.null(measurements)) {
    numeric_type <- grepl("(b1|[iuf][1248])$", props$dtype)
    use <- props$scalar & numeric_type & is.na(props$problem) &
      !(props$name %in% c(roles$never, roles$ids, geff_reserved()))
    return(props$name[use])
  }
  if (!is.character(measurements) || anyNA(measurements)) {
    stop("'measurements' must be a character vector of node properties or NULL", call. = FALSE)
  }
  twice <- anyDuplicated(measurements)
  if (twice > 0L) {
    stop(sprintf("'measurements' names property '%s' more than once", measurements[twice]),
         call. = FALSE)
  }
  for (m in measurements) {
    if (!(m %in% props$name)) {
      near <- props$name[tolower(props$name) == tolower(m)]
      stop(sprintf("'measurements': %s has no node property '%s'%s (its node properties: %s)",
                   what, m, if (length(near) > 0L) sprintf(" (there is '%s')", near[1]) else "",
                   if (nrow(props) == 0L) "none" else paste(props$name, collapse = ", ")),
           call. = FALSE)
    }
    p <- props[props$name == m, ]
    if (!is.na(p$problem)) stop(p$problem, call. = FALSE)
    if (!p$scalar) {
      stop(sprintf(paste("'measurements': node property '%s' of %s holds several values per",
                         "node; a measurement holds one"), m, what), call. = FALSE)
    }
    if (m %in% c(roles$time, roles$lineage)) {
      stop(sprintf("'measurements': node property '%s' is the %s of %s", m,
                   if (m %in% roles$time) "time axis" else "lineage id", what), call. = FALSE)
    }
    if (m %in% geff_reserved()) {
      stop(sprintf(paste("'measurements': node property '%s' has the name of a column of the node",
                         "table (%s)"), m, paste(geff_reserved(), collapse = ", ")), call. = FALSE)
    }
  }
  measurements
}

# Frames from the times of the nodes (see hmt_read_geff()): `frame` (whole numbers), and the
# `origin` and `step` that give the times back.
geff_frames <- function(time, ids, edges, axis, what) {
  name <- axis$name
  if (!is.numeric(time)) {
    stop(sprintf("%s: the time axis '%s' holds %s values, not numbers", what, name,
                 class(time)[1]), call. = FALSE)
  }
  bad <- which(!is.finite(time))
  if (length(bad) > 0L) {
    stop(sprintf("%s: node '%s' has no time (time axis '%s': %s)", what, ids[bad[1]], name,
                 format(time[bad[1]])), call. = FALSE)
  }
  time <- as.numeric(time)
  from <- match(edges$source, ids)
  to <- match(edges$target, ids)
  steps <- abs(time[to] - time[from])
  step <- frame_interval(steps[!is.na(steps) & steps > 0], time)
  origin <- 0
  frame <- time / step
  if (!all(on_grid(frame))) {
    origin <- min(time)
    frame <- (time - origin) / step
  }
  off <- which(!on_grid(frame))
  if (length(off) > 0L) {
    unit <- if (is.null(axis$unit)) "" else paste0(" ", axis$unit)
    stop(sprintf(paste("%s: node '%s' lies at time %s%s, not a whole number of time steps (%s%s)",
                       "from the other nodes (time axis '%s')"), what, ids[off[1]],
                 format(time[off[1]]), unit, format(step), unit, name), call. = FALSE)
  }
  list(frame = round(frame), origin = origin, step = step)
}

