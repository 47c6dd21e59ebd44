#' Lineage trees from a TrackMate file
#'
#' Reads the tracks of a TrackMate session, from its XML file or from the
#' spot and edge tables TrackMate exports as CSV, and builds one lineage per
#' track. Every spot is a node named by its spot ID, and every edge links a
#' spot to the same cell at a later frame or to a daughter. The graph goes
#' through the checks of [hmt_tracks()]: a spot with two parents (tracks
#' that merge), an edge between two spots of the same frame, a cell with
#' more than two daughters and the other tracking errors of a lineage stop
#' the import or, with `on_error = "drop"`, leave that lineage out with a
#' warning. A frame that a cell skips (an edge that closes a gap) becomes a
#' node without measurements, named `"node <spot>:<frame>"` after the
#' cell's first spot (since its birth or the start of its track) and the
#' skipped frame.
#'
#' A track is made of its edges. From the XML file, only the tracks that
#' pass the session's track filter (listed under `FilteredTracks`; every
#' track when the file has no such list) are read, with the spots their
#' edges reach. From a CSV pair, every edge of the edge table is read, with
#' the spots of the spot table it reaches; the other spots (in no track, or
#' in tracks the edge table does not hold) are left out with a message. The
#' four header lines of recent versions (keys, names, short names, units)
#' and the single header line of older ones are both understood.
#'
#' A spot needs an `ID` and a whole `FRAME`, an edge a `SPOT_SOURCE_ID` and
#' a `SPOT_TARGET_ID`; a file without them, or that is not a TrackMate file,
#' is an error naming the file and what is wrong, and so are the tracking
#' errors of its lineages.
#'
#' Lineages are named by their `TRACK_ID`. The lineage keeps the time of
#' every node in the file's time unit: the frame times the frame interval
#' (the image's `timeinterval` in the XML settings; otherwise the ratio of a
#' spot's `POSITION_T` to its `FRAME`, and 1 without either). So
#' [plot_lineage()] draws the nodes at their times and labels the axis
#' `time (<unit>)` with the unit of the file (the XML model's `timeunits`,
#' or the units line of the CSV header).
#'
#' @param path a TrackMate XML file; or `NULL` to read `spots` and `edges`.
#' @param spots,edges the spot and edge tables of TrackMate's CSV export
#'   (`..._spots.csv` and `..._edges.csv`), when `path` is `NULL`.
#' @param measurements the spot features to take as measurements (such as
#'   `c("AREA", "MEAN_INTENSITY_CH1")`), each a numeric feature of the
#'   spots. `NULL` takes the features that can be measurements of a cell,
#'   with a message: never the spot's ID, frame, time and position
#'   (`POSITION_X`, ...), nor `QUALITY` (the detector's score),
#'   `VISIBILITY`, `MANUAL_SPOT_COLOR`, `ROI_N_POINTS`, `ELLIPSE_X0` and
#'   `ELLIPSE_Y0` (the ellipse's offset from the spot's position), the
#'   states `STATE` and `P_1`, `P_2`, ... that [hmt_write_trackmate()]
#'   writes, nor a feature with one value in every track; more than five
#'   such features is
#'   an error that lists them, to be chosen from with `measurements`.
#' @param on_error `"stop"` or `"drop"`: what a lineage with a tracking
#'   error does, as for [hmt_tracks()].
#' @param max_nodes the most nodes the lineages may make, as for
#'   [hmt_tracks()].
#' @return An [hmt_lineage()] whose nodes are named by their spot IDs (gap
#'   nodes as above) and whose `frame` is the time of every node in the
#'   file's unit (see above); `as.data.frame()` gives its node table.
#'   [hmt_write_trackmate()] writes the states of a fit to it back into the
#'   XML file.
#' @seealso [hmt_write_trackmate()], [hmt_tracks()], [hmt_read_ctc()]
#' @examples
#' path <- system.file("extdata", "trackmate", "FakeTracks.xml", package = "quillon")
#' if (requireNamespace("xml2", quietly = TRUE)) {
#'   lin <- hmt_read_trackmate(path, measurements = c("AREA", "MEAN_INTENSITY_CH1"))
#'   lin
#'   plot_lineage(lin, tree = "0")
#' }
#' @export
hmt_read_trackmate <- function(path = NULL, spots = NULL, edges = NULL, measurements = NULL,
                               on_error = c("stop", "drop"), max_nodes = 1e8) {
  on_error <- on_error_choice(on_error)
  if (!is.null(path)) {
    if (!is.null(spots) || !is.null(edges)) {
      stop("give 'path' (an XML file) or 'spots' and 'edges' (a CSV pair), not both",
           call. = FALSE)
    }
    tm <- read_trackmate_xml(path)
  } else {
    if (is.null(spots) || is.null(edges)) {
      stop(paste("give 'path' (a TrackMate XML file), or both 'spots' and 'edges' (the CSV",
                 "tables TrackMate exports)"), call. = FALSE)
    }
    tm <- read_trackmate_csv(spots, edges)
  }
  trackmate_lineage(tm, measurements, on_error, max_nodes)
}

# The lineage of what read_trackmate_xml() or read_trackmate_csv() read.
trackmate_lineage <- function(tm, measurements, on_error, max_nodes) {
  spots <- tm$spots
  features <- setdiff(names(spots), c("ID", "FRAME", "TRACK_ID"))
  measurements <- trackmate_measurements(spots, features, measurements, tm$what, tm$text)
  nodes <- data.frame(id = spots$ID, frame = spots$FRAME, tree = spots$TRACK_ID,
                      stringsAsFactors = FALSE)
  for (m in measurements) nodes[[m]] <- spots[[m]]
  interval <- if (is.null(tm$interval)) trackmate_interval(spots) else tm$interval
  lineage <- naming_file(tm$what, {
    table <- graph_nodes(nodes, tm$edges, measurements, on_error, max_nodes, tm$what)
    # The frames become times, so that pictures of the lineage speak the file's unit.
    table$frame <- table$frame * interval
    track_lineage(table, keys = list(node = "ID"),
                  time = list(column = "time", unit = tm$unit, interval = interval))
  })
  out <- unclass(lineage)
  out$source <- list(format = "TrackMate", what = tm$what)
  structure(out, class = class(lineage))
}

# The time between frames from the spots' times and frames (TrackMate sets POSITION_T to the
# frame times the interval): their most common ratio, or 1 when no spot tells it.
trackmate_interval <- function(spots) {
  t <- spots$POSITION_T
  if (is.null(t)) return(1)
  use <- is.finite(t) & spots$FRAME > 0
  if (!any(use)) return(1)
  ratio <- signif(t[use] / spots$FRAME[use], 10)
  values <- sort(unique(ratio))
  best <- values[which.max(tabulate(match(ratio, values), length(values)))]
  if (best > 0) best else 1
}

# Spot features that are TrackMate's bookkeeping rather than measurements of a cell; the shared
# default choice leaves out ids, positions, times and per-track constants besides.
trackmate_bookkeeping <- c("QUALITY", "VISIBILITY", "MANUAL_SPOT_COLOR", "ROI_N_POINTS",
                           "ELLIPSE_X0", "ELLIPSE_Y0", "TRACK_INDEX", "SPOT_ID")

# The measurements: those named (numeric features of the spots), or the default choice.
trackmate_measurements <- function(spots, features, measurements, what, text) {
  if (is.null(measurements)) {
    candidates <- setdiff(features, trackmate_bookkeeping)
    candidates <- candidates[!grepl("^(STATE|P_[0-9]+)$", candidates)]
    return(default_track_measurements(spots[candidates], character(0), spots$TRACK_ID))
  }
  if (!is.character(measurements) || anyNA(measurements)) {
    stop("'measurements' must be a character vector of spot features or NULL", call. = FALSE)
  }
  twice <- anyDuplicated(measurements)
  if (twice > 0L) {
    stop(sprintf("'measurements' names feature '%s' more than once", measurements[twice]),
         call. = FALSE)
  }
  absent <- setdiff(measurements, features)
  words <- intersect(absent, names(text))
  if (length(words) > 0L) {
    bad <- text[[words[1]]]
    stop(sprintf("'measurements': feature '%s' of spot %s in %s is '%s', not a number",
                 words[1], bad[["spot"]], what, bad[["value"]]), call. = FALSE)
  }
  if (length(absent) > 0L) {
    near <- features[tolower(features) == tolower(absent[1])]
    stop(sprintf(paste("'measurements': the spots of %s have no numeric feature '%s'%s (their",
                       "features: %s)"), what, absent[1],
                 if (length(near) > 0L) sprintf(" (there is '%s')", near[1]) else "",
                 paste(features, collapse = ", ")), call. = FALSE)
  }
  taken <- intersect(measurements, node_table_ids)
  if (length(taken) > 0L) {
    stop(sprintf("'measurements': feature '%s' has the name of an id column of the node table",
                 taken[1]), call. = FALSE)
  }
  measurements
}
