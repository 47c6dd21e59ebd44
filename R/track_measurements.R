# The measurements an import takes when it is given none. A tracker's table holds, besides the
# measurements of a cell, its identifiers, row counters, positions, frame and time, generation,
# and per-track summaries repeated on every row; states fitted to those describe the table, not
# the cells. They are never taken by default, and when more than a few columns remain the
# import asks which to take rather than guessing.

# More candidates than this and the import asks for 'measurements'.
most_default_measurements <- 5L

# Names of identifiers: "id", "label", and names ending in an id ("PID", "motherID", "trackId",
# "spot_id").
id_name <- function(x) {
  grepl("^(id|label|labels|name|object|obj|index|idx|row|rownames|nr|no|\\.\\.\\.[0-9]+)$",
        x, ignore.case = TRUE) |
    grepl("_id$|_ids$|[a-z0-9]ID$|^[A-Z]*ID$|[a-z]Id$|(^|_)[Ii][Dd]$", x)
}

# Names of positions: x, y, z alone or with a unit or a word for position, either way round.
position_name <- function(x) {
  axis <- "(x|y|z)"
  word <- "(pos|position|centroid|center|centre|coord|coordinate)"
  unit <- "(pixel|pixels|px|pix|um|micron|microns|mm|nm)"
  grepl(sprintf("^%s([ _.]?(%s|%s))?$", axis, unit, word), x, ignore.case = TRUE) |
    grepl(sprintf("^%s[ _.]?%s([ _.]?%s)?$", word, axis, unit), x, ignore.case = TRUE)
}

# Names of frames, times, generations and the bookkeeping of tracks.
bookkeeping_name <- function(x) {
  grepl(paste0("^(frame|frames|t|time|tmin|tsec|time_min|time_s|timepoint|time_point|",
               "position_t|pos_t|generation|gen|lineage|tree|state|well|field|plate|site|",
               "condition|treatment)$"), x, ignore.case = TRUE) |
    grepl("^(track|parent|mother|daughter|lineage)", x, ignore.case = TRUE)
}

# A column that counts the rows: 0, 1, 2, ... or 1, 2, 3, ... in the order of the table.
row_counter <- function(x) {
  n <- length(x)
  n > 2L && !anyNA(x) && (all(x == seq_len(n)) || all(x == seq_len(n) - 1L))
}

# A column with one value in every track (NA aside): a summary of the track, not of its frames.
constant_within_tracks <- function(x, track) {
  seen <- !is.na(x)
  if (!any(seen)) return(TRUE)
  counts <- tapply(x[seen], track[seen], function(v) length(unique(v)))
  all(counts <= 1L) && any(tabulate(match(track[seen], unique(track[seen]))) > 1L)
}

# The default measurements of a tracker's table `data` (every numeric or factor column but the
# `ids` columns, those named as identifiers, positions, frames, times or bookkeeping, row
# counters and per-track constants; `track` holds every row's track), announced in a message;
# an error listing them when there are more than a few.
default_track_measurements <- function(data, ids, track) {
  columns <- setdiff(names(data), ids)
  usable <- vapply(data[columns], function(x) is.numeric(x) || is.factor(x), logical(1))
  columns <- columns[usable]
  why <- character(0)
  drop <- function(keep, reason) {
    gone <- columns[!keep]
    if (length(gone) > 0L) why <<- c(why, sprintf("%s (%s)", reason, paste(gone, collapse = ", ")))
    columns <<- columns[keep]
  }
  drop(!tolower(columns) %in% tolower(ids), "id columns")
  drop(!id_name(columns), "identifiers")
  drop(!position_name(columns), "positions")
  drop(!bookkeeping_name(columns), "frames, times and bookkeeping")
  drop(!vapply(data[columns], function(x) is.numeric(x) && row_counter(x), logical(1)),
       "row counters")
  drop(!vapply(data[columns], constant_within_tracks, logical(1), track = track),
       "constant within every track")
  left_out <- if (length(why) > 0L) sprintf("; left out: %s", paste(why, collapse = "; ")) else ""
  if (length(columns) > most_default_measurements) {
    stop(sprintf(paste("%d columns could be measurements (%s); name those the model should read",
                       "with 'measurements'%s"), length(columns),
                 paste(columns, collapse = ", "), left_out), call. = FALSE)
  }
  message(structure(class = c("quillon_measurements_chosen", "message", "condition"),
                    list(message = paste0(if (length(columns) == 0L) {
                      "no measurement columns"
                    } else {
                      sprintf("measurements: %s", paste(columns, collapse = ", "))
                    }, " (choose them with 'measurements')", left_out, "\n"), call = NULL,
                    measurements = columns)))
  columns
}
