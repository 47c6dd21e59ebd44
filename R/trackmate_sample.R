#' A small TrackMate session
#'
#' `extdata/trackmate/FakeTracks.xml` is a TrackMate XML file of a synthetic
#' time-lapse (50 frames one second apart): 107 spots in 7 tracks, of which
#' the 2 that pass the session's track filter hold 84 spots and 82 edges,
#' with 2 divisions and one edge that closes a gap of one frame.
#' `extdata/trackmate/FakeTracks_TMtoCTC.txt` is TrackMate's Cell Tracking
#' Challenge export of the same two tracks. Read them with
#' [hmt_read_trackmate()] and [hmt_read_ctc()].
#'
#' @source Made by Laura Xénard at the Institut Pasteur Paris (BSD 3-clause
#'   licence, copyright 2023 Institut Pasteur Paris; the notice is in
#'   `extdata/trackmate/LICENSE`).
#' @name trackmate_sample
#' @keywords datasets
#' @examples
#' path <- system.file("extdata", "trackmate", "FakeTracks.xml", package = "quillon")
#' if (requireNamespace("xml2", quietly = TRUE)) {
#'   hmt_read_trackmate(path, measurements = "AREA")
#' }
NULL
