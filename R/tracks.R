#' Lineage trees from a table of cell tracks
#'
#' Builds lineage trees from the output of a cell tracker: a table with one
#' row per tracked cell per frame, a track id (one track is one cell from its
#' birth to its division or the end of tracking), the frame, and the id of
#' the mother track. Every row is a node, identified by its track and frame;
#' its parent is the same track's previous frame, and the first frame of a
#' track hangs below the last frame of its mother track.
#'
#' Frames may be any increasing numbers, such as minutes (0, 30, 60, ...).
#' The frame interval is the most common difference between consecutive
#' frames of the same track over the whole table (between consecutive frames
#' of the table when no track has two frames). One step down a tree is
#' always one interval: a frame that a track skips becomes a node whose
#' measurements are all `NA`, and so does every frame between a mother's last
#' frame and the first frame of a daughter that starts later than one
#' interval after it (those nodes belong to the daughter's track). A mother
#' track with one daughter simply continues in it.
#'
#' Track ids are unique over the whole table. A mother id of `NA` or `0`
#' (and, for ids read as text, `""`) means that the track has no mother, so
#' such a value cannot be a track id. When `tree` is `NULL`, a lineage is a
#' root track (a track without a mother) with all its descendants, and the
#' lineage is named after its root track. When `tree` names a column, that
#' column names the lineages, and it must agree with the mother ids: every
#' track lies in one lineage, a daughter lies in its mother's lineage, and a
#' lineage holds one root track.
#'
#' A mother may be named on some rows of a track and missing on others (as
#' ilastik names it on a daughter's first row only; see
#' [hmt_read_ilastik()]): the rows that name one give the track's mother.
#'
#' Tracking errors are looked for in every lineage: a track with the same
#' frame twice, a track whose rows name two different mothers, a mother id that
#' is not a track of the table, tracks that are each other's ancestors (a
#' cycle), a mother with more than two daughters, a daughter that starts at
#' or before its mother's last frame, a frame that lies a fraction of an
#' interval from the previous one, and a `tree` column that disagrees with the
#' mother ids. With `on_error = "stop"` the first lineage (in the order of
#' the table) with an error stops the import, and the message names the
#' lineage, the tracks and the fault. With `on_error = "drop"`, every lineage
#' with an error is left out, one warning names each of them and its faults,
#' and the other lineages are returned. A missing or non-numeric frame, or a
#' missing track id, is an error of the table rather than of a lineage, and
#' always stops.
#'
#' Node ids are strings `"track:frame"` (such as `"12:150"`), so every
#' result reported with the lineage's node ids names the track and frame.
#' The two daughters of a division are ordered as [hmt_lineage()] orders
#' them, by these ids as text.
#'
#' @param data a data frame with one row per tracked cell per frame.
#' @param track,frame,parent_track names of the columns with the track id,
#'   the frame (numeric) and the mother's track id.
#' @param tree `NULL` to find the lineages from the mother ids, or the name
#'   of a column with the lineage id of every row.
#' @param measurements names of the measurement columns (numeric, or factors
#'   for discrete symbols), taken exactly as given. `NULL` takes the numeric
#'   and factor columns that can be measurements of a cell, and a message
#'   lists them and those left out: never the track, frame, mother and lineage
#'   columns, identifiers (`id`, `label`, names ending in an id such as `PID`
#'   or `spot_id`), row counters, positions (`x`, `y`, `z`, `xpixel`,
#'   `POSITION_X`, ...), frames and times, generation and other bookkeeping
#'   (`well`, `treatment`, ...), nor columns with one value in every track
#'   (per-track summaries). When more than five columns remain, it is an error
#'   that lists them, to be chosen from with `measurements`.
#' @param on_error `"stop"` or `"drop"`: what a lineage with a tracking
#'   error does.
#' @param max_nodes the most nodes the lineages may make. Every frame a track
#'   skips becomes a node, so a frame typed wrong (5e8 for 500) could ask for
#'   more nodes than memory holds: the nodes are counted before any is made,
#'   and a table that would make more is an error naming the track and its
#'   frames.
#' @return An [hmt_lineage()] object built from the node table with the
#'   columns `tree` (the lineage id: the `tree` column's value, or the root
#'   track's id), `node` (`"track:frame"`), `parent` (the parent's node id,
#'   `NA` for a root), `frame`, `track` and the measurements; its
#'   measurements are the chosen columns, in their order. `as.data.frame()`
#'   gives that table back. The lineage remembers the track and frame
#'   columns, so that [hmt_decode()], [hmt_posterior()] and [augment()] can
#'   put states back on the rows of the tracker's table (`data = `), and a
#'   lineage plot labels its axis with the frame column's name.
#' @seealso [hmt_read_ctc()] for Cell Tracking Challenge files.
#' @examples
#' path <- system.file("extdata", "mcf10a_excerpt.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' # Lineages 8 and 11 (in lineage 1, track 1 skips a frame: a node without measurements).
#' cells <- cells[cells$lineage %in% c(8, 11), ]
#' lin <- hmt_tracks(cells, track = "TID", frame = "tmin", parent_track = "motherID",
#'                   tree = "lineage", measurements = c("Ival", "distance"))
#' lin
#' head(as.data.frame(lin))
#'
#' # A daughter that starts before its mother has ended: the lineage is left out.
#' bad <- data.frame(track = c(1, 1, 1, 2, 3, 3, 4), frame = c(0, 1, 2, 2, 0, 1, 2),
#'                   mother = c(0, 0, 0, 1, 0, 0, 3), size = c(5, 6, 7, 3, 4, 5, 3))
#' hmt_tracks(bad, "track", "frame", "mother", measurements = "size", on_error = "drop")
#' @export
hmt_tracks <- function(data, track, frame, parent_track, tree = NULL, measurements = NULL,
                       on_error = c("stop", "drop"), max_nodes = 1e8) {
  on_error <- on_error_choice(on_error)
  nodes <- track_nodes(data, track, frame, parent_track, tree = tree,
                       measurements = measurements, on_error = on_error, max_nodes = max_nodes)
  track_lineage(nodes, keys = list(track = track, frame = frame),
                time = list(column = frame, unit = NULL, interval = attr(nodes, "interval")))
}

# The lineage of a node table made by track_nodes(), keeping every node's track and frame, the
# columns of the tracker's table its nodes are found by (`keys`: track and frame, or node) and
# the frames' column and unit (`time`).
track_lineage <- function(nodes, keys, time) {
  lineage <- hmt_lineage(nodes, measurements = names(nodes)[-seq_along(node_table_ids)])
  out <- unclass(lineage)
  out$trees <- lapply(out$trees, function(t) {
    t$frame <- nodes$frame[t$rows]
    t$track <- nodes$track[t$rows]
    t
  })
  out$keys <- keys
  out$time <- time
  structure(out, class = class(lineage))
}

#' Lineage trees from a Cell Tracking Challenge track file
#'
#' Reads the track file of the Cell Tracking Challenge format (such as
#' `res_track.txt` or `man_track.txt`): plain text, one line per track with
#' four whole numbers separated by white space: the track's label, its first
#' and last frame, and the label of its mother track (0 for none). Every
#' frame of every track is a node; the measurements are joined by label and
#' frame, and a frame of a track without a row of measurements is a node
#' with every measurement `NA`. The frame interval is one frame, and a
#' daughter that starts later than the frame after its mother's last gets
#' nodes without measurements in between (a track the tracker lost for a few
#' frames and continued under a new label is one cell). Tracking errors are
#' found and handled as by [hmt_tracks()].
#'
#' @param track_file path of the track file.
#' @param measurements a data frame with the columns `label` and `frame` and
#'   one column per measurement (numeric, or factors for discrete symbols);
#'   at most one row per label and frame, each for a frame of that track.
#' @param on_error `"stop"` or `"drop"`, as for [hmt_tracks()].
#' @param max_nodes the most nodes the lineages may make, as for
#'   [hmt_tracks()]: a track line such as `77 0 1000000000 0` is refused
#'   before its frames are made.
#' @return An [hmt_lineage()] object as [hmt_tracks()] returns it: lineages
#'   named by their root labels, node ids `"label:frame"`.
#' @examples
#' dir <- system.file("extdata", "ctc_example", package = "quillon")
#' sizes <- utils::read.csv(file.path(dir, "measurements.csv"))
#' lin <- hmt_read_ctc(file.path(dir, "res_track.txt"), sizes)
#' lin
#' as.data.frame(lin)
#' @export
hmt_read_ctc <- function(track_file, measurements, on_error = c("stop", "drop"),
                         max_nodes = 1e8) {
  on_error <- on_error_choice(on_error)
  if (missing(measurements)) measurements <- NULL
  nodes <- ctc_nodes(track_file, measurements, on_error, max_nodes)
  track_lineage(nodes, keys = list(track = "label", frame = "frame"),
                time = list(column = "frame", unit = NULL, interval = 1))
}

#' Excerpt of a real cell tracking table
#'
#' `extdata/mcf10a_excerpt.csv` holds three lineages (1, 8 and 11) of a
#' time-lapse tracking table of MCF10A breast epithelial cells treated with
#' OSM: 407 rows, one per tracked cell per frame, frames 30 minutes apart.
#' Track 1 skips the frame at 90 minutes. Read it with [utils::read.csv()]
#' and import it with [hmt_tracks()].
#'
#' @format A CSV file with the columns
#' \describe{
#'   \item{TID}{the track id.}
#'   \item{motherID}{the track id of the mother, 0 for none.}
#'   \item{lineage}{the lineage id.}
#'   \item{tmin}{the time in minutes.}
#'   \item{Ival}{an intensity of the cell.}
#'   \item{xpixel, ypixel}{the position in pixels.}
#'   \item{distance}{the displacement since the previous frame (0 in a
#'     track's first frame).}
#' }
#' @source The public repository of a lineage-tree analysis project of the
#'   Meyer lab (MIT licence, copyright 2021 Meyer lab; the notice is in
#'   `extdata/LICENSE.mcf10a`).
#' @name mcf10a_excerpt
#' @keywords datasets
#' @examples
#' path <- system.file("extdata", "mcf10a_excerpt.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' table(cells$lineage)
NULL

# The id columns of the node table that track_nodes() returns, before the measurements.
node_table_ids <- c("tree", "node", "parent", "frame", "track")

# Mother ids that mean "no mother" (besides NA), compared as keys.
root_markers <- c("0", "")

on_error_choice <- function(on_error) {
  if (identical(on_error, c("stop", "drop"))) {
    return("stop")
  }
  if (!is.character(on_error) || length(on_error) != 1L || !(on_error %in% c("stop", "drop"))) {
    stop("'on_error' must be \"stop\" or \"drop\"", call. = FALSE)
  }
  on_error
}

# Checks that `value` is one name of a column of `data`; `arg` is the argument that gave it.
check_column_arg <- function(data, value, arg) {
  if (!is.character(value) || length(value) != 1L || is.na(value) || value == "") {
    stop(sprintf("'%s' must be a single column name", arg), call. = FALSE)
  }
  if (!(value %in% names(data))) {
    near <- names(data)[tolower(names(data)) == tolower(value)]
    stop(sprintf("'%s': 'data' has no column '%s'%s", arg, value,
                 if (length(near) > 0L) sprintf(" (there is '%s')", near[1]) else ""),
         call. = FALSE)
  }
}

# Ids as strings, equal for equal values whatever the column type: whole doubles print like
# integers (1e5 as "100000", -0 as "0"), other doubles to the last digit; factors by label.
track_key <- function(x) {
  if (is.factor(x)) {
    return(as.character(x))
  }
  if (is.double(x) && !is.object(x)) {
    key <- rep(NA_character_, length(x))
    whole <- !is.na(x) & x == round(x) & abs(x) < 2^53
    key[whole] <- sprintf("%.0f", x[whole] + 0)
    other <- !is.na(x) & !whole
    key[other] <- sprintf("%.17g", x[other])
    return(key)
  }
  as.character(x)
}

# Frames as they appear in node ids and messages: whole numbers without a decimal point.
frame_label <- function(x) {
  out <- as.character(x)
  whole <- x == round(x) & abs(x) < 2^53
  out[whole] <- sprintf("%.0f", x[whole] + 0)
  out
}

quote_ids <- function(x, most = 5L) {
  shown <- paste0("'", utils::head(x, most), "'", collapse = ", ")
  if (length(x) > most) paste0(shown, ", ...") else shown
}

# The measurement columns: as given (checked), or the default choice of
# default_track_measurements(), with a message.
track_measurements <- function(data, measurements, ids) {
  if (is.null(measurements)) {
    measurements <- default_track_measurements(data, ids, track_key(data[[ids[["track"]]]]))
  } else {
    if (!is.character(measurements) || anyNA(measurements)) {
      stop("'measurements' must be a character vector of column names or NULL", call. = FALSE)
    }
    twice <- anyDuplicated(measurements)
    if (twice > 0L) {
      stop(sprintf("'measurements' names column '%s' more than once", measurements[twice]),
           call. = FALSE)
    }
    for (m in measurements) {
      if (!(m %in% names(data))) {
        near <- names(data)[tolower(names(data)) == tolower(m)]
        stop(sprintf("'measurements': 'data' has no column '%s'%s", m,
                     if (length(near) > 0L) sprintf(" (there is '%s')", near[1]) else ""),
             call. = FALSE)
      }
      role <- names(ids)[ids == m]
      if (length(role) > 0L) {
        stop(sprintf("'measurements': column '%s' is the '%s' column", m, role[1]), call. = FALSE)
      }
      check_measurement_type(data[[m]], sprintf("'measurements': column '%s'", m))
    }
  }
  taken <- intersect(measurements, node_table_ids)
  if (length(taken) > 0L) {
    stop(sprintf(paste("'measurements': column '%s' has the name of an id column of the node",
                       "table (%s); rename it"), taken[1], paste(node_table_ids, collapse = ", ")),
         call. = FALSE)
  }
  measurements
}

# The most common step between consecutive frames of a track; from the distinct frames of the
# whole table when no track has two frames. Steps equal to 10 digits count as one.
frame_interval <- function(steps, frames) {
  if (length(steps) == 0L) {
    steps <- diff(sort(unique(frames)))
  }
  if (length(steps) == 0L) {
    return(1)
  }
  rounded <- signif(steps, 10)
  values <- sort(unique(rounded))
  values[which.max(tabulate(match(rounded, values), length(values)))]
}

# TRUE where x is a whole number up to rounding.
on_grid <- function(x) {
  abs(x - round(x)) <= 1e-6
}

# The node table of a track table: one row per node (every row of `data`, every frame a track
# skips, every frame between a mother's end and a late daughter's start), with the columns
# node_table_ids and the measurements, lineages in the order of the table and tracks in their
# order within. Tracking errors stop or drop their lineage (see hmt_tracks()). `interval` fixes
# the frame interval instead of taking the most common step; `mother_where` says where the
# mother ids come from, for the messages. The frame interval is kept as attribute "interval".
# `faults` (a data frame of track ids and messages) are faults found before, reported with the
# table's own; `row_ids` names the node of every row (gap nodes are named "track:frame"). A
# table that would make more than `max_nodes` nodes is refused before any node is made.
track_nodes <- function(data, track, frame, parent_track, tree = NULL, measurements = NULL,
                        on_error = "stop", interval = NULL, mother_where = NULL,
                        max_nodes = default_max_nodes, faults = NULL, row_ids = NULL) {
  if (!is.data.frame(data)) {
    stop("'data' must be a data frame", call. = FALSE)
  }
  check_column_arg(data, track, "track")
  check_column_arg(data, frame, "frame")
  check_column_arg(data, parent_track, "parent_track")
  if (!is.null(tree)) check_column_arg(data, tree, "tree")
  ids <- c(track = track, frame = frame, parent_track = parent_track, tree = tree)
  twice <- anyDuplicated(ids)
  if (twice > 0L) {
    first <- names(ids)[match(ids[twice], ids)]
    stop(sprintf("'%s' and '%s' both name column '%s'", first, names(ids)[twice], ids[twice]),
         call. = FALSE)
  }
  if (nrow(data) == 0L) {
    stop("'data' has no rows", call. = FALSE)
  }
  measurements <- track_measurements(data, measurements, ids)
  if (is.null(mother_where)) mother_where <- sprintf("column '%s'", parent_track)

  tk <- track_key(data[[track]])
  bad <- which(is.na(tk))
  if (length(bad) > 0L) {
    stop(sprintf("column '%s' has no track id (NA) in row %d", track, bad[1]), call. = FALSE)
  }
  bad <- which(tk %in% root_markers)
  if (length(bad) > 0L) {
    stop(sprintf("column '%s', row %d: '%s' cannot be a track id, it means \"no mother\" in %s",
                 track, bad[1], tk[bad[1]], mother_where), call. = FALSE)
  }
  fr <- data[[frame]]
  if (!is.numeric(fr) || is.object(fr)) {
    stop(sprintf("column '%s' must hold the frames as numbers (it holds %s values)", frame,
                 class(fr)[1]), call. = FALSE)
  }
  bad <- which(!is.finite(fr))
  if (length(bad) > 0L) {
    stop(sprintf("column '%s' has no finite frame in row %d (%s)", frame, bad[1],
                 format(fr[bad[1]])), call. = FALSE)
  }
  pk <- track_key(data[[parent_track]])
  pk[pk %in% root_markers] <- NA
  if (!is.null(tree)) {
    tv <- track_key(data[[tree]])
    bad <- which(is.na(tv))
    if (length(bad) > 0L) {
      stop(sprintf("column '%s' has no lineage id (NA) in row %d", tree, bad[1]), call. = FALSE)
    }
  }

  # Tracks in the order they first appear; rows sorted by track, then frame.
  utk <- unique(tk)
  nt <- length(utk)
  tid <- match(tk, utk)
  ord <- order(tid, fr)
  tid_s <- tid[ord]
  fr_s <- as.numeric(fr[ord])
  pk_s <- pk[ord]
  n_rows <- tabulate(tid, nt)
  last_row <- cumsum(n_rows)
  first_row <- last_row - n_rows + 1L
  first_fr <- fr_s[first_row]
  last_fr <- fr_s[last_row]
  same_track <- c(FALSE, tid_s[-1L] == tid_s[-length(tid_s)])
  step <- c(NA, diff(fr_s))
  step[!same_track] <- NA
  if (is.null(interval)) {
    interval <- frame_interval(step[!is.na(step) & step > 0], fr_s)
  }

  # A track's mother is the one its rows name. Trackers may name it on some rows only (ilastik
  # on a daughter's first row): rows that name none agree with any; two mothers are an error.
  mother_key <- rep(NA_character_, nt)
  named <- which(!is.na(pk_s))
  firsts <- named[!duplicated(tid_s[named])]
  mother_key[tid_s[firsts]] <- pk_s[firsts]
  row_mother <- mother_key[tid_s]
  disagree <- !is.na(pk_s) & pk_s != row_mother
  m <- match(mother_key, utk)
  unknown <- !is.na(mother_key) & is.na(m)

  # Lineages by connectivity: every track's topmost ancestor by pointer doubling (a track
  # without a known mother points to itself). Where that ancestor still has a mother, the
  # tracks lead into a cycle, and the lineage is named by its lowest-numbered member.
  up <- ifelse(is.na(m), seq_len(nt), m)
  for (i in seq_len(ceiling(log2(nt + 1)) + 1L)) up <- up[up]
  comp <- up
  cycles <- list()
  landing <- unique(up[!is.na(m[up])])
  while (length(landing) > 0L) {
    members <- landing[1]
    u <- m[members]
    while (u != members[1]) {
      members <- c(members, u)
      u <- m[u]
    }
    comp[up %in% members] <- min(members)
    cycles[[length(cycles) + 1L]] <- sort(members)
    landing <- setdiff(landing, members)
  }
  in_cycle <- seq_len(nt) %in% unlist(cycles)

  is_root <- is.na(mother_key)
  if (is.null(tree)) {
    unit_ids <- unique(comp)
    unit <- match(comp, unit_ids)
    label <- ifelse(is_root[unit_ids], sprintf("lineage of root track '%s'", utk[unit_ids]),
                    sprintf("lineage of track '%s'", utk[unit_ids]))
  } else {
    tv_s <- tv[ord]
    unit_ids <- unique(tv)
    unit <- match(tv_s[first_row], unit_ids)
    roots_of <- split(utk[is_root], factor(unit[is_root], levels = seq_along(unit_ids)))
    label <- sprintf("lineage '%s'%s", unit_ids,
                     ifelse(lengths(roots_of) == 1L,
                            sprintf(" (root track '%s')", vapply(roots_of, `[`, "", 1L)), ""))
  }

  # Faults in the order they are checked; the first of the first lineage is the one reported
  # by on_error = "stop".
  fault_unit <- integer(0)
  fault_msg <- character(0)
  add_fault <- function(u, msg) {
    fault_unit <<- c(fault_unit, u)
    fault_msg <<- c(fault_msg, rep_len(msg, length(u)))
  }
  repeated <- which(same_track & step == 0)
  for (t in unique(tid_s[repeated])) {
    frames <- unique(fr_s[repeated[tid_s[repeated] == t]])
    add_fault(unit[t], sprintf("track '%s' has %s %s more than once", utk[t],
                               if (length(frames) == 1L) "frame" else "frames",
                               paste(frame_label(frames), collapse = ", ")))
  }
  for (t in unique(tid_s[disagree])) {
    named_here <- unique(stats::na.omit(pk_s[tid_s == t]))
    add_fault(unit[t], sprintf("the rows of track '%s' name different mothers (%s) in %s",
                               utk[t], quote_ids(named_here), mother_where))
  }
  if (!is.null(faults)) {
    at <- match(faults$track, utk)
    add_fault(unit[at], faults$message)
  }
  for (t in which(unknown)) {
    add_fault(unit[t], sprintf("the mother '%s' of track '%s' (%s) is not a track of the table",
                               mother_key[t], utk[t], mother_where))
  }
  for (members in cycles) {
    add_fault(unit[members[1]], if (length(members) == 1L) {
      sprintf("track '%s' is its own mother", utk[members])
    } else {
      sprintf("tracks %s descend from each other (a cycle of mothers)", quote_ids(utk[members]))
    })
  }
  if (!is.null(tree)) {
    for (t in unique(tid_s[tv_s != tv_s[first_row][tid_s]])) {
      lineages <- unique(tv_s[tid_s == t])
      add_fault(match(lineages, unit_ids),
                sprintf("track '%s' is in lineages %s (column '%s')", utk[t],
                        quote_ids(lineages), tree))
    }
    across <- which(!is.na(m) & unit != unit[m])
    for (t in across) {
      add_fault(unique(c(unit[t], unit[m[t]])),
                sprintf(paste("track '%s' is in lineage '%s' but its mother track '%s' is in",
                              "lineage '%s' (column '%s')"), utk[t], unit_ids[unit[t]],
                        utk[m[t]], unit_ids[unit[m[t]]], tree))
    }
    for (u in which(lengths(roots_of) > 1L)) {
      add_fault(u, sprintf("%d root tracks (%s: tracks without a mother); a lineage has one",
                           length(roots_of[[u]]), quote_ids(roots_of[[u]])))
    }
  }
  daughters <- tabulate(m, nt)
  for (t in which(daughters > 2L)) {
    add_fault(unit[t], sprintf("track '%s' has %d daughters (%s); a cell divides into two",
                               utk[t], daughters[t], quote_ids(utk[which(m == t)])))
  }
  gap <- first_fr - last_fr[m]
  early <- which(!is.na(m) & !in_cycle & gap <= 0)
  for (t in early) {
    add_fault(unit[t], sprintf(paste("daughter track '%s' starts at frame %s, at or before the",
                                     "last frame (%s) of its mother track '%s'"), utk[t],
                               frame_label(first_fr[t]), frame_label(last_fr[m[t]]), utk[m[t]]))
  }
  off <- which(same_track & step > 0 & !on_grid(step / interval))
  for (t in unique(tid_s[off])) {
    r <- off[tid_s[off] == t][1]
    add_fault(unit[t], sprintf(paste("track '%s' has frame %s after frame %s: not a whole",
                                     "number of frame intervals (%s)"), utk[t],
                               frame_label(fr_s[r]), frame_label(fr_s[r - 1L]),
                               frame_label(interval)))
  }
  late_off <- which(!is.na(m) & !in_cycle & gap > 0 & !on_grid(gap / interval))
  for (t in late_off) {
    add_fault(unit[t], sprintf(paste("daughter track '%s' starts at frame %s, not a whole number",
                                     "of frame intervals (%s) after the last frame (%s) of its",
                                     "mother track '%s'"), utk[t], frame_label(first_fr[t]),
                               frame_label(interval), frame_label(last_fr[m[t]]), utk[m[t]]))
  }

  bad_units <- sort(unique(fault_unit))
  if (length(bad_units) > 0L) {
    if (on_error == "stop") {
      u <- bad_units[1]
      more <- length(bad_units) - 1L
      stop(paste0(label[u], ": ", fault_msg[fault_unit == u][1],
                  if (more > 0L) sprintf(paste0(" (and %d more lineage%s with tracking errors; ",
                                                "on_error = \"drop\" leaves them out)"),
                                         more, if (more == 1L) "" else "s")),
           call. = FALSE)
    }
    report <- vapply(bad_units, function(u) {
      paste0(label[u], ": ", paste(unique(fault_msg[fault_unit == u]), collapse = "; "))
    }, character(1))
    if (length(bad_units) == length(unit_ids)) {
      stop(sprintf("every lineage has a tracking error, so none is left:\n%s",
                   paste(report, collapse = "\n")), call. = FALSE)
    }
    warning(sprintf("left out %d lineage%s with tracking errors:\n%s", length(bad_units),
                    if (length(bad_units) == 1L) "" else "s", paste(report, collapse = "\n")),
            call. = FALSE)
  }

  # Nodes of the kept tracks. A track's nodes are the grid steps k from its start: k = 0 at a
  # root track's first frame; for a daughter, k = 1 one interval after its mother's last frame.
  kept <- which(!(unit %in% bad_units))
  kept <- kept[order(unit[kept], kept)]
  base <- ifelse(is.na(m), first_fr, last_fr[m])
  k_start <- ifelse(is.na(m), 0L, 1L)
  # The nodes every track makes, counted in doubles before anything is allocated: a frame typed
  # as 5e8 makes half a billion nodes.
  k_real <- round((fr_s - base[tid_s]) / interval)
  span <- k_real[last_row] - k_start + 1
  check_node_count(span, kept, utk, first_fr, last_fr, interval, max_nodes)
  k_row <- as.integer(k_real)
  n_nodes <- integer(nt)
  n_nodes[kept] <- k_row[last_row[kept]] - k_start[kept] + 1L
  offset <- integer(nt)
  offset[kept] <- cumsum(c(0L, n_nodes[kept]))[seq_along(kept)]
  node_track <- rep(kept, n_nodes[kept])
  node_k <- sequence(n_nodes[kept], from = k_start[kept])
  kept_rows <- which(tid_s %in% kept)
  t_r <- tid_s[kept_rows]
  node_of_row <- offset[t_r] + k_row[kept_rows] - k_start[t_r] + 1L
  source_row <- rep(NA_integer_, length(node_track))
  source_row[node_of_row] <- ord[kept_rows]
  node_frame <- base[node_track] + node_k * interval
  node_frame[node_of_row] <- fr_s[kept_rows]
  if (is.integer(fr)) node_frame <- as.integer(round(node_frame))
  node_id <- paste0(utk[node_track], ":", frame_label(node_frame))
  if (!is.null(row_ids)) node_id[node_of_row] <- row_ids[ord[kept_rows]]
  parent_id <- c(NA_character_, node_id[-length(node_id)])
  starts <- offset[kept] + 1L
  mothers <- m[kept]
  parent_id[starts] <- node_id[offset[mothers] + n_nodes[mothers]]

  track_value <- id_column(data[[track]])[ord[first_row]]
  tree_value <- if (is.null(tree)) {
    track_value[comp]
  } else {
    id_column(data[[tree]])[ord[first_row]]
  }
  out <- data.frame(tree = tree_value[node_track], node = node_id, parent = parent_id,
                    frame = node_frame, track = track_value[node_track],
                    stringsAsFactors = FALSE)
  for (mm in measurements) out[[mm]] <- data[[mm]][source_row]
  attr(out, "interval") <- interval
  out
}

# The most nodes an import makes by default: far more than any tracking experiment, far fewer
# than would exhaust a machine's memory.
default_max_nodes <- 1e8

# Refuses a table whose kept tracks would make more than max_nodes nodes (span: the nodes of
# every track, frames it skips included), naming the track that makes most.
check_node_count <- function(span, kept, tracks, first, last, interval, max_nodes) {
  if (!is.numeric(max_nodes) || length(max_nodes) != 1L || is.na(max_nodes) || max_nodes < 1) {
    stop("'max_nodes' must be a number of at least 1", call. = FALSE)
  }
  total <- sum(span[kept])
  # Nodes are numbered by R's integers.
  max_nodes <- min(max_nodes, .Machine$integer.max)
  if (length(kept) == 0L || total <= max_nodes) return(invisible())
  worst <- kept[which.max(span[kept])]
  stop(sprintf(paste("the tracks would make %.4g nodes, more than max_nodes = %.4g: track '%s'",
                     "runs from frame %s to %s, %.4g frame intervals of %s (a frame typed",
                     "wrong, or frames in other units than the rest?)"), total, max_nodes,
               tracks[worst], frame_label(first[worst]), frame_label(last[worst]), span[worst],
               frame_label(interval)), call. = FALSE)
}

# Id columns keep their values; factors become their labels.
id_column <- function(x) {
  if (is.factor(x)) as.character(x) else x
}

# The lines of a Cell Tracking Challenge track file as a data frame of integer columns label,
# begin, end and parent; blank lines are skipped.
read_ctc_tracks <- function(path) {
  lines <- readLines(path, warn = FALSE)
  line_no <- which(trimws(lines) != "")
  if (length(line_no) == 0L) {
    stop(sprintf("'track_file' (%s) holds no track", path), call. = FALSE)
  }
  fields <- strsplit(trimws(lines[line_no]), "[[:space:]]+")
  count <- lengths(fields)
  bad <- which(count != 4L)
  if (length(bad) > 0L) {
    i <- bad[1]
    stop(sprintf(paste("'track_file' line %d has %d field%s ('%s'); a track line holds label,",
                       "first frame, last frame and mother label"), line_no[i], count[i],
                 if (count[i] == 1L) "" else "s", trimws(lines[line_no[i]])), call. = FALSE)
  }
  values <- matrix(unlist(fields), ncol = 4L, byrow = TRUE)
  numbers <- suppressWarnings(matrix(as.numeric(values), ncol = 4L))
  fine <- !is.na(numbers) & numbers >= 0 & numbers == round(numbers) &
    numbers <= .Machine$integer.max
  if (!all(fine)) {
    where <- which(!fine, arr.ind = TRUE)
    where <- where[order(where[, 1], where[, 2]), , drop = FALSE][1, ]
    stop(sprintf("'track_file' line %d: '%s' is not a whole number from 0", line_no[where[1]],
                 values[where[1], where[2]]), call. = FALSE)
  }
  spans <- data.frame(label = as.integer(numbers[, 1]), begin = as.integer(numbers[, 2]),
                      end = as.integer(numbers[, 3]), parent = as.integer(numbers[, 4]))
  zero <- which(spans$label == 0L)
  if (length(zero) > 0L) {
    stop(sprintf("'track_file' line %d: label 0 is the background; tracks are labelled from 1",
                 line_no[zero[1]]), call. = FALSE)
  }
  again <- anyDuplicated(spans$label)
  if (again > 0L) {
    stop(sprintf("'track_file' line %d: label %d is already on line %d", line_no[again],
                 spans$label[again], line_no[match(spans$label[again], spans$label)]),
         call. = FALSE)
  }
  backwards <- which(spans$begin > spans$end)
  if (length(backwards) > 0L) {
    i <- backwards[1]
    stop(sprintf("'track_file' line %d: track %d begins at frame %d, after its last frame %d",
                 line_no[i], spans$label[i], spans$begin[i], spans$end[i]), call. = FALSE)
  }
  spans
}

# The measurement columns of a Cell Tracking Challenge measurement table, lined up with the
# rows (one per label and frame) of the tracks; frames without a row get NA.
ctc_measurements <- function(measurements, rows) {
  for (col in c("label", "frame")) {
    if (!(col %in% names(measurements))) {
      stop(sprintf("'measurements' has no column '%s' (its columns: %s)", col,
                   paste(names(measurements), collapse = ", ")), call. = FALSE)
    }
    x <- measurements[[col]]
    bad <- if (is.numeric(x)) which(is.na(x) | x != round(x)) else 1L
    if (length(bad) > 0L) {
      stop(sprintf("'measurements' column '%s' must hold whole numbers (row %d: %s)", col,
                   bad[1], format(x[bad[1]])), call. = FALSE)
    }
  }
  meas_cols <- setdiff(names(measurements), c("label", "frame"))
  for (col in meas_cols) {
    check_measurement_type(measurements[[col]], sprintf("'measurements' column '%s'", col))
  }
  taken <- intersect(meas_cols, c(node_table_ids, "parent"))
  if (length(taken) > 0L) {
    stop(sprintf(paste("'measurements' column '%s' has the name of an id column of the node",
                       "table (%s); rename it"), taken[1], paste(node_table_ids, collapse = ", ")),
         call. = FALSE)
  }
  key <- paste(track_key(as.numeric(measurements$label)),
               track_key(as.numeric(measurements$frame)))
  again <- anyDuplicated(key)
  if (again > 0L) {
    stop(sprintf("'measurements' rows %d and %d are both label %s, frame %s",
                 match(key[again], key), again, format(measurements$label[again]),
                 format(measurements$frame[again])), call. = FALSE)
  }
  row_key <- paste(rows$label, rows$frame)
  at <- match(row_key, key)
  stray <- setdiff(seq_along(key), at)
  if (length(stray) > 0L) {
    r <- stray[1]
    stop(sprintf(paste("'measurements' row %d (label %s, frame %s) is not a frame of a track",
                       "in 'track_file'"), r, format(measurements$label[r]),
                 format(measurements$frame[r])), call. = FALSE)
  }
  list(values = lapply(measurements[meas_cols], function(x) x[at]))
}

# The node table (as track_nodes() returns it) of a Cell Tracking Challenge track file and a
# measurement table.
ctc_nodes <- function(track_file, measurements, on_error, max_nodes = default_max_nodes) {
  if (!is.character(track_file) || length(track_file) != 1L || is.na(track_file)) {
    stop("'track_file' must be the path of one file", call. = FALSE)
  }
  if (!file.exists(track_file) || dir.exists(track_file)) {
    stop(sprintf("'track_file': there is no file '%s'", track_file), call. = FALSE)
  }
  if (!is.data.frame(measurements)) {
    stop("'measurements' must be a data frame with the columns label, frame and the measurements",
         call. = FALSE)
  }
  spans <- read_ctc_tracks(track_file)
  lengths <- as.numeric(spans$end) - spans$begin + 1
  check_node_count(lengths, seq_along(lengths), as.character(spans$label), spans$begin,
                   spans$end, 1, max_nodes)
  lengths <- as.integer(lengths)
  rows <- data.frame(label = rep(spans$label, lengths),
                     frame = rep(spans$begin, lengths) + sequence(lengths) - 1L,
                     parent = rep(spans$parent, lengths))
  meas <- ctc_measurements(measurements, rows)
  for (m in names(meas$values)) rows[[m]] <- meas$values[[m]]
  track_nodes(rows, "label", "frame", "parent", measurements = names(meas$values),
              on_error = on_error, interval = 1, mother_where = "in 'track_file'",
              max_nodes = max_nodes)
}

# A measurement is numbers, or symbols given as a factor; `what` names the column in the error.
check_measurement_type <- function(x, what) {
  if (is.numeric(x) || is.factor(x)) return(invisible())
  stop(sprintf("%s is not numeric (it holds %s values)%s", what, class(x)[1],
               if (is.character(x)) "; symbols given as text must be a factor" else ""),
       call. = FALSE)
}
