#' Write decoded states into a TrackMate file
#'
#' Writes a copy of the TrackMate XML file at `path` to `out` in which every
#' spot of the fit's lineages carries its decoded state and the posterior
#' probability of every state as spot features: `STATE` (the state of
#' [hmt_decode()], a whole number from 1 to K) and `P_1`, ..., `P_K` (the
#' probabilities of [hmt_posterior()]). The features are declared with the
#' spot features of the file, so that TrackMate opens the copy and can
#' colour spots and tracks by state or by the probability of a state. Spots
#' outside the fit's lineages (tracks left out by the track filter or by
#' `on_error = "drop"`) have no value, and the nodes of frames a cell skips
#' have no spot to carry one. `STATE` and `P_k` features of an earlier
#' write are replaced. Everything else in the file is kept as it was.
#'
#' @param fit an `hmt_fit` of lineages read by [hmt_read_trackmate()]
#'   (from the XML file at `path` or from the CSV tables of the same
#'   session).
#' @param path the TrackMate XML file the lineages were read from.
#' @param out the file to write.
#' @return `out`, invisibly.
#' @seealso [hmt_read_trackmate()]
#' @examples
#' path <- system.file("extdata", "trackmate", "FakeTracks.xml", package = "quillon")
#' if (requireNamespace("xml2", quietly = TRUE)) {
#'   \dontshow{threads <- hmt_threads(); hmt_threads(min(threads, 2))}
#'   lin <- hmt_read_trackmate(path, measurements = "MEAN_INTENSITY_CH1")
#'   # 84 spots are few for two states: the fit warns of it.
#'   fit <- hmt_fit(lin, K = 2, seed = 1)
#'   out <- tempfile(fileext = ".xml")
#'   hmt_write_trackmate(fit, path, out)
#'   \dontshow{hmt_threads(threads)}
#' }
#' @export
hmt_write_trackmate <- function(fit, path, out) {
  check_fit_object(fit, "fit")
  if (!identical(fit$lineage$source$format, "TrackMate")) {
    stop(paste("'fit' was not fitted to lineages read by hmt_read_trackmate(), so its nodes",
               "are not TrackMate spots"), call. = FALSE)
  }
  if (!is.character(out) || length(out) != 1L || is.na(out) || out == "") {
    stop("'out' must be the path of one file", call. = FALSE)
  }
  if (dir.exists(out)) {
    stop(sprintf("'out' (%s) is a folder, not a file", out), call. = FALSE)
  }
  need_xml2("hmt_write_trackmate()")
  tm <- trackmate_document(path, "path", tracks = FALSE)
  states <- hmt_decode(fit)
  post <- hmt_posterior(fit)
  prob <- as.matrix(post[state_columns(fit$model)])

  spots <- xml2::xml_find_all(tm$spots, ".//Spot")
  spot_id <- xml2::xml_attr(spots, "ID")
  key <- rep(NA_character_, length(spot_id))
  number <- suppressWarnings(as.numeric(spot_id))
  whole <- !is.na(number) & number == round(number)
  key[whole] <- track_key(number[whole])
  at <- match(as.character(states$node), key)
  # Gap nodes are named "node <spot>:<frame>" and have no spot.
  gap <- grepl("^node .+:", states$node)
  stray <- which(is.na(at) & !gap)
  if (length(stray) > 0L) {
    stop(sprintf(paste("%s has no spot %s, a node of the fit (%d of its nodes are not spots of",
                       "the file): was the fit read from another file?"), tm$what,
                 quote_ids(states$node[stray]), length(stray)), call. = FALSE)
  }
  spot <- !is.na(at)

  declared <- trackmate_spot_features(tm$model)
  old <- xml2::xml_find_all(declared, "./Feature")
  old_names <- xml2::xml_attr(old, "feature")
  ours <- !is.na(old_names) & grepl("^(STATE|P_[0-9]+)$", old_names)
  for (name in union(old_names[ours], "STATE")) xml2::xml_set_attr(spots, name, NULL)
  xml2::xml_remove(old[ours])
  trackmate_declare(declared, "STATE", "Hidden state", "State", TRUE)
  xml2::xml_set_attr(spots[at[spot]], "STATE", sprintf("%d", as.integer(states$state[spot])))
  for (k in seq_len(fit$K)) {
    name <- sprintf("P_%d", k)
    trackmate_declare(declared, name, sprintf("Probability of state %d", k),
                      sprintf("P state %d", k), FALSE)
    xml2::xml_set_attr(spots[at[spot]], name, sprintf("%.17g", prob[spot, k]))
  }
  tryCatch(xml2::write_xml(tm$doc, out), error = function(e) {
    stop(sprintf("cannot write '%s': %s", out, conditionMessage(e)), call. = FALSE)
  })
  invisible(out)
}

# The SpotFeatures element of a TrackMate model, made when the file declares none.
trackmate_spot_features <- function(model) {
  declarations <- xml2::xml_find_first(model, "./FeatureDeclarations")
  if (inherits(declarations, "xml_missing")) {
    xml2::xml_add_child(model, "FeatureDeclarations", .where = 0L)
    declarations <- xml2::xml_find_first(model, "./FeatureDeclarations")
  }
  features <- xml2::xml_find_first(declarations, "./SpotFeatures")
  if (inherits(features, "xml_missing")) {
    xml2::xml_add_child(declarations, "SpotFeatures", .where = 0L)
    features <- xml2::xml_find_first(declarations, "./SpotFeatures")
  }
  features
}

# Declares one spot feature as TrackMate declares its own (a number without dimension).
trackmate_declare <- function(features, feature, name, shortname, isint) {
  xml2::xml_add_child(features, "Feature", feature = feature, name = name,
                      shortname = shortname, dimension = "NONE",
                      isint = if (isint) "true" else "false")
}
