#' Example lineage trees of tracked cells
#'
#' A small simulated time-lapse experiment shipped as the CSV file
#' `extdata/lineage_example.csv`: several lineage trees in which every row is
#' one tracked cell at one frame. A cell is followed for a number of frames
#' and then divides into two daughters. The file is not loaded with the
#' package; read it with [utils::read.csv()] and the path from
#' [system.file()], as in the example.
#'
#' @format A CSV file with one row per node and the columns
#' \describe{
#'   \item{tree}{the id of the lineage tree.}
#'   \item{node}{the id of the node, unique within its tree.}
#'   \item{parent}{the id of the node's mother (the same cell at the
#'     previous frame, or the dividing cell for a daughter); empty (`NA`)
#'     for the root of each tree.}
#'   \item{size}{a numeric measurement of the cell, such as its area.}
#'   \item{intensity}{a numeric measurement of the cell, such as the
#'     brightness of a reporter.}
#' }
#' @source Simulated from a hidden Markov tree model by the script
#'   `tools/make_example_data.R` of the package sources.
#' @name lineage_example
#' @keywords datasets
#' @examples
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' head(cells)
#' length(unique(cells$tree))
NULL
