# Reading a TrackMate XML file into the spots and links of the tracks that pass the session's
# track filter, as read_trackmate_csv() reads a CSV export: list(spots = data frame with the
# columns ID, FRAME, TRACK_ID and one numeric column per spot feature, edges = data frame of
# source and target spot ids, unit = the time unit or NULL, interval = the time between frames
# or NULL, what = the file for messages, text = the features that are not numbers, each with
# its first spot and value, to explain why one named as a measurement is not one).

# xml2 is only needed for TrackMate files, so it is suggested rather than imported.
need_xml2 <- function(who) {
  if (!requireNamespace("xml2", quietly = TRUE)) {
    stop(sprintf(paste("%s reads TrackMate XML files with the xml2 package, which is not",
                       "installed: install.packages(\"xml2\")"), who), call. = FALSE)
  }
}

# The parsed document of a TrackMate XML file and its Model, AllSpots and AllTracks elements
# (NULL where absent when `tracks` is FALSE); `arg` names the argument in errors.
trackmate_document <- function(path, arg, tracks = TRUE) {
  check_file_arg(path, arg)
  what <- sprintf("'%s' (%s)", arg, path)
  doc <- tryCatch(xml2::read_xml(path), error = function(e) {
    stop(sprintf("%s is not an XML file: %s", what, trimws(conditionMessage(e))), call. = FALSE)
  })
  root <- xml2::xml_root(doc)
  if (xml2::xml_name(root) != "TrackMate") {
    stop(sprintf("%s is not a TrackMate file: its root element is <%s>, not <TrackMate>", what,
                 xml2::xml_name(root)), call. = FALSE)
  }
  element <- function(parent, name, inside) {
    found <- xml2::xml_find_first(parent, paste0("./", name))
    if (inherits(found, "xml_missing")) {
      stop(sprintf("%s has no <%s> element in <%s>", what, name, inside), call. = FALSE)
    }
    found
  }
  model <- element(root, "Model", "TrackMate")
  list(doc = doc, what = what, model = model, spots = element(model, "AllSpots", "Model"),
       tracks = if (tracks) element(model, "AllTracks", "Model"))
}

# A path argument: one existing file.
check_file_arg <- function(path, arg) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || path == "") {
    stop(sprintf("'%s' must be the path of one file", arg), call. = FALSE)
  }
  if (!file.exists(path) || dir.exists(path)) {
    stop(sprintf("'%s': there is no file '%s'", arg, path), call. = FALSE)
  }
}

read_trackmate_xml <- function(path) {
  need_xml2("hmt_read_trackmate()")
  tm <- trackmate_document(path, "path")
  edges <- trackmate_xml_edges(tm)
  spots <- trackmate_xml_spots(tm, edges)
  unit <- xml2::xml_attr(tm$model, "timeunits")
  image <- xml2::xml_find_first(tm$doc, "/TrackMate/Settings/ImageData")
  interval <- if (inherits(image, "xml_missing")) NA else
    suppressWarnings(as.numeric(xml2::xml_attr(image, "timeinterval")))
  list(spots = spots$table, edges = edges[c("source", "target")],
       unit = if (is.na(unit) || unit == "") NULL else unit,
       interval = if (is.finite(interval) && interval > 0) interval,
       what = tm$what, text = spots$text)
}

# The edges of the tracks that pass the track filter: source and target spot ids and the
# TRACK_ID of their track.
trackmate_xml_edges <- function(tm) {
  what <- tm$what
  tracks <- xml2::xml_find_all(tm$tracks, "./Track")
  track_id <- xml2::xml_attr(tracks, "TRACK_ID")
  bad <- which(is.na(track_id))
  if (length(bad) > 0L) {
    stop(sprintf("%s: track %d of <AllTracks> has no TRACK_ID", what, bad[1]), call. = FALSE)
  }
  filter <- xml2::xml_find_first(tm$model, "./FilteredTracks")
  # Without a filter every track is kept, as TrackMate shows them all.
  kept <- if (inherits(filter, "xml_missing")) track_id else
    xml2::xml_attr(xml2::xml_find_all(filter, "./TrackID"), "TRACK_ID")
  stray <- setdiff(kept, track_id)
  if (length(stray) > 0L) {
    stop(sprintf("%s: <FilteredTracks> names track %s, which is not in <AllTracks>", what,
                 quote_ids(stray)), call. = FALSE)
  }
  if (length(kept) == 0L) {
    stop(sprintf("%s: no track passes the session's track filter (<FilteredTracks> is empty)",
                 what), call. = FALSE)
  }
  tracks <- tracks[track_id %in% kept]
  track_id <- track_id[track_id %in% kept]
  edge_sets <- xml2::xml_find_all(tracks, "./Edge", flatten = FALSE)
  edge_attr <- function(a) {
    as.character(unlist(lapply(edge_sets, xml2::xml_attr, a), use.names = FALSE))
  }
  edges <- data.frame(source = edge_attr("SPOT_SOURCE_ID"), target = edge_attr("SPOT_TARGET_ID"),
                      track = rep(track_id, lengths(edge_sets)), stringsAsFactors = FALSE)
  if (nrow(edges) == 0L) {
    stop(sprintf("%s: the tracks that pass the track filter hold no edge, so no spot", what),
         call. = FALSE)
  }
  bad <- which(is.na(edges$source) | is.na(edges$target))
  if (length(bad) > 0L) {
    stop(sprintf("%s: an edge of track %s has no %s", what, edges$track[bad[1]],
                 if (is.na(edges$source[bad[1]])) "SPOT_SOURCE_ID" else "SPOT_TARGET_ID"),
         call. = FALSE)
  }
  edges$source <- trackmate_ids(edges$source, sprintf("%s: an edge's SPOT_SOURCE_ID", what))
  edges$target <- trackmate_ids(edges$target, sprintf("%s: an edge's SPOT_TARGET_ID", what))
  edges
}

# The spots the edges reach, as a table of ID, FRAME, TRACK_ID (the track of their edges) and
# their numeric features (`table`), with the features that are not numbers (`text`).
trackmate_xml_spots <- function(tm, edges) {
  what <- tm$what
  spots <- xml2::xml_find_all(tm$spots, ".//Spot")
  spot_id <- xml2::xml_attr(spots, "ID")
  bad <- which(is.na(spot_id))
  if (length(bad) > 0L) {
    stop(sprintf("%s: spot %d of <AllSpots> (name '%s') has no ID", what, bad[1],
                 xml2::xml_attr(spots[[bad[1]]], "name")), call. = FALSE)
  }
  spot_id <- trackmate_ids(spot_id, sprintf("%s: the spot ID", what))
  # A spot is in the track whose edges reach it (a track is made of its edges).
  ends <- c(edges$source, edges$target)
  absent <- which(!(ends %in% spot_id))
  if (length(absent) > 0L) {
    e <- edges[(absent[1] - 1L) %% nrow(edges) + 1L, ]
    stop(sprintf(paste("%s: an edge of track %s links spot %s to spot %s, and spot %s is not in",
                       "<AllSpots>"), what, e$track, e$source, e$target, ends[absent[1]]),
         call. = FALSE)
  }
  keep <- spot_id %in% ends
  spots <- spots[keep]
  spot_id <- spot_id[keep]
  frame <- xml2::xml_attr(spots, "FRAME")
  bad <- which(is.na(frame))
  if (length(bad) > 0L) {
    stop(sprintf("%s: spot %s has no FRAME", what, spot_id[bad[1]]), call. = FALSE)
  }
  table <- data.frame(ID = spot_id, FRAME = trackmate_frames(frame, spot_id, what),
                      TRACK_ID = rep(edges$track, 2L)[match(spot_id, ends)],
                      stringsAsFactors = FALSE)
  names <- unique(unlist(lapply(xml2::xml_attrs(spots), names), use.names = FALSE))
  names <- setdiff(names, c("ID", "name", "FRAME", "TRACK_ID"))
  values <- lapply(stats::setNames(names, names), function(a) xml2::xml_attr(spots, a))
  features <- numeric_features(values)
  for (name in names(features)) table[[name]] <- features[[name]]
  list(table = table, text = text_features(features, spot_id, values))
}

# Spot ids as the keys the lineage names its nodes by: whole numbers, as TrackMate writes them.
# `lines` gives the line of every value in its file, for the message.
trackmate_ids <- function(x, what, lines = NULL) {
  number <- suppressWarnings(as.numeric(x))
  bad <- which(is.na(number) | number != round(number))
  if (length(bad) > 0L) {
    stop(sprintf("%s '%s'%s is not a whole number", what, x[bad[1]],
                 if (is.null(lines)) "" else sprintf(" (line %d)", lines[bad[1]])), call. = FALSE)
  }
  track_key(number)
}

# Frames as numbers: whole and from 0; `ids` names the spots in errors.
trackmate_frames <- function(x, ids, what) {
  number <- suppressWarnings(as.numeric(x))
  bad <- which(!is.finite(number) | number != round(number) | number < 0)
  if (length(bad) > 0L) {
    stop(sprintf("%s: spot %s has FRAME '%s', not a whole number from 0", what, ids[bad[1]],
                 x[bad[1]]), call. = FALSE)
  }
  number
}

# Of the columns (a named list of text values, NA where a spot lacks the feature), those that
# hold numbers only ("NaN" and "Infinity" as TrackMate writes them), as numbers. Attribute
# "text" gives, for every other column, the row of its first value that is not a number.
numeric_features <- function(values) {
  out <- list()
  text_at <- integer(0)
  for (name in names(values)) {
    text <- trimws(values[[name]])
    text[text %in% c("", "NA")] <- NA
    number <- suppressWarnings(as.numeric(text))
    word <- which(!is.na(text) & is.na(number) & tolower(text) != "nan")
    if (length(word) == 0L) out[[name]] <- number else text_at[[name]] <- word[1]
  }
  structure(out, text = text_at)
}

# The features that are not numbers (see numeric_features()), each with its first spot and value
# that is not a number, so that naming one as a measurement can say why it is not one.
text_features <- function(features, ids, values) {
  at <- attr(features, "text")
  lapply(stats::setNames(names(at), names(at)), function(name) {
    c(spot = ids[at[[name]]], value = values[[name]][at[[name]]])
  })
}
