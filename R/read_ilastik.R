#' Lineage trees from an ilastik tracking export
#'
#' Reads the table that ilastik's tracking workflows export (CSV, one row per
#' object per frame) and builds its lineages as [hmt_tracks()] does. ilastik
#' names a daughter track's mother (`parentTrackId`) on the track's first row
#' only and 0 on its later rows, which [hmt_tracks()] reads the same way: a
#' mother may be named on some rows of a track and missing on the others;
#' only two different mothers are a fault. Objects ilastik did not track
#' (`trackId` 0 or below) are left out, with a message giving their count.
#'
#' The columns are found by their names in ilastik's exports, in any case and
#' with or without underscores: the track (`trackId`), the mother track
#' (`parentTrackId`), the frame (`frame` or `timestep`) and, when present, the
#' lineage (`lineageId`).
#'
#' @param path the CSV file, or a data frame read from one.
#' @param measurements the measurement columns, or `NULL` for the default
#'   choice of [hmt_tracks()].
#' @param on_error `"stop"` or `"drop"`, as for [hmt_tracks()].
#' @param max_nodes the most nodes the lineages may make, as for
#'   [hmt_tracks()].
#' @return An [hmt_lineage()] as [hmt_tracks()] returns it.
#' @examples
#' objects <- data.frame(frame = c(0, 1, 2, 3, 3, 4, 4, 2),
#'                       trackId = c(1, 1, 1, 2, 3, 2, 3, 0),
#'                       parentTrackId = c(0, 0, 0, 1, 1, 0, 0, 0),
#'                       lineageId = c(1, 1, 1, 1, 1, 1, 1, -1),
#'                       area = c(50, 52, 55, 30, 31, 33, 32, 10))
#' hmt_read_ilastik(objects, measurements = "area")
#' @export
hmt_read_ilastik <- function(path, measurements = NULL, on_error = c("stop", "drop"),
                             max_nodes = 1e8) {
  on_error <- on_error_choice(on_error)
  data <- if (is.data.frame(path)) path else read_table_file(path, "path")
  track <- ilastik_column(data, c("trackid", "track_id"), "the track ('trackId')")
  parent <- ilastik_column(data, c("parenttrackid", "parent_track_id"),
                           "the mother track ('parentTrackId')")
  frame <- ilastik_column(data, c("frame", "timestep", "time_step"), "the frame ('frame')")
  lineage <- ilastik_column(data, c("lineageid", "lineage_id"), NULL)
  ids <- suppressWarnings(as.numeric(as.character(data[[track]])))
  untracked <- !is.na(ids) & ids <= 0
  if (any(untracked)) {
    message(sprintf("left out %d row%s of objects ilastik did not track ('%s' 0 or below)",
                    sum(untracked), if (sum(untracked) == 1L) "" else "s", track))
    data <- data[!untracked, , drop = FALSE]
  }
  hmt_tracks(data, track = track, frame = frame, parent_track = parent, tree = lineage,
             measurements = measurements, on_error = on_error, max_nodes = max_nodes)
}

# The column of `data` among `names` (compared in lower case, underscores as given); NULL when
# `what` is NULL and there is none, else an error saying what is missing.
ilastik_column <- function(data, names, what) {
  hit <- which(tolower(names(data)) %in% names)
  if (length(hit) > 0L) return(names(data)[hit[1]])
  if (is.null(what)) return(NULL)
  stop(sprintf("the table has no column for %s (its columns: %s)", what,
               paste(names(data), collapse = ", ")), call. = FALSE)
}

# A CSV file as a data frame; `arg` names the argument in errors.
read_table_file <- function(path, arg) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop(sprintf("'%s' must be the path of one file, or a data frame", arg), call. = FALSE)
  }
  if (!file.exists(path) || dir.exists(path)) {
    stop(sprintf("'%s': there is no file '%s'", arg, path), call. = FALSE)
  }
  utils::read.csv(path, check.names = FALSE, stringsAsFactors = FALSE)
}
