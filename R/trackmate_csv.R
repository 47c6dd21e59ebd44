# Reading the spot and edge tables TrackMate exports as CSV into what read_trackmate_xml()
# returns. Recent versions write four header lines (feature keys, names, short names, units)
# before the data, older ones the keys only; both are read.

read_trackmate_csv <- function(spots, edges) {
  s <- read_trackmate_table(spots, "spots", c("ID", "TRACK_ID", "FRAME"))
  e <- read_trackmate_table(edges, "edges", c("SPOT_SOURCE_ID", "SPOT_TARGET_ID"))
  what <- sprintf("'spots' (%s) and 'edges' (%s)", spots, edges)
  rows <- s$rows
  id <- trackmate_ids(rows$ID, sprintf("%s: ID", s$what), s$lines)
  source <- trackmate_ids(e$rows$SPOT_SOURCE_ID, sprintf("%s: SPOT_SOURCE_ID", e$what), e$lines)
  target <- trackmate_ids(e$rows$SPOT_TARGET_ID, sprintf("%s: SPOT_TARGET_ID", e$what), e$lines)
  ends <- c(source, target)
  absent <- which(!(ends %in% id))
  if (length(absent) > 0L) {
    i <- (absent[1] - 1L) %% length(source) + 1L
    stop(sprintf("%s, line %d: the edge links spot %s to spot %s, and spot %s is not in %s",
                 e$what, e$lines[i], source[i], target[i], ends[absent[1]], s$what),
         call. = FALSE)
  }
  # As in the XML file, a track is made of its edges: spots no edge reaches are in no track, or
  # in a track the edge table leaves out (such as one the track filter hides).
  reached <- id %in% ends
  if (any(!reached)) {
    message(sprintf("left out %d spot%s of %s that no edge of %s reaches", sum(!reached),
                    if (sum(!reached) == 1L) "" else "s", s$what, e$what))
  }
  rows <- rows[reached, , drop = FALSE]
  id <- id[reached]
  lines <- s$lines[reached]
  track <- suppressWarnings(as.numeric(rows$TRACK_ID))
  bad <- which(is.na(track))
  if (length(bad) > 0L) {
    stop(sprintf("%s, line %d: spot %s has edges but no TRACK_ID ('%s')", s$what, lines[bad[1]],
                 id[bad[1]], rows$TRACK_ID[bad[1]]), call. = FALSE)
  }
  table <- data.frame(ID = id, FRAME = trackmate_frames(rows$FRAME, id, s$what),
                      TRACK_ID = track_key(track), stringsAsFactors = FALSE)
  values <- rows[setdiff(names(rows), c("LABEL", "ID", "TRACK_ID", "FRAME"))]
  features <- numeric_features(values)
  for (name in names(features)) table[[name]] <- features[[name]]
  unit <- if ("POSITION_T" %in% names(s$units)) s$units[["POSITION_T"]] else ""
  list(spots = table, edges = data.frame(source = source, target = target),
       unit = if (unit != "") unit, interval = NULL,
       what = what, text = text_features(features, id, values))
}

# One CSV table of TrackMate as text columns: `rows` (the data), `lines` (their lines in the
# file), `units` (the units line of a four-line header, named by column, without brackets; NULL
# otherwise) and `what` (the argument and file, for messages). `required` columns must be
# present once each.
read_trackmate_table <- function(path, arg, required) {
  check_file_arg(path, arg)
  what <- sprintf("'%s' (%s)", arg, path)
  # What read.csv() warns of (embedded nuls, a last line without newline) is either harmless or
  # ends in an error below.
  data <- tryCatch(
    suppressWarnings(utils::read.csv(path, colClasses = "character", check.names = FALSE,
                                     na.strings = character(0), strip.white = TRUE,
                                     encoding = "UTF-8")),
    error = function(e) {
      stop(sprintf("%s cannot be read as a CSV table: %s", what, conditionMessage(e)),
           call. = FALSE)
    })
  for (col in required) {
    n <- sum(names(data) == col)
    if (n != 1L) {
      stop(sprintf("%s %s column %s (its columns: %s)", what,
                   if (n == 0L) "has no" else "has more than one", col,
                   paste(utils::head(names(data), 12L), collapse = ", ")), call. = FALSE)
    }
  }
  # The header lines after the first hold names and units, not numbers, in the id column.
  key <- data[[required[1]]]
  header <- 0L
  while (header < 3L && header < length(key) &&
         is.na(suppressWarnings(as.numeric(key[header + 1L])))) {
    header <- header + 1L
  }
  units <- NULL
  if (header == 3L) {
    units <- gsub("^[[(]|[])]$", "", unlist(data[3L, ], use.names = FALSE))
    names(units) <- names(data)
  }
  rows <- data[seq_len(nrow(data)) > header, , drop = FALSE]
  if (nrow(rows) == 0L) {
    stop(sprintf("%s holds no %s", what, if (arg == "spots") "spot" else "edge"), call. = FALSE)
  }
  list(rows = rows, lines = header + 1L + seq_len(nrow(rows)), units = units, what = what)
}
