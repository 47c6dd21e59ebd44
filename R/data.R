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

#' Three conditions of a real cell tracking experiment
#'
#' `extdata/mcf10a_conditions.csv` holds three whole time-lapse tracking
#' tables of MCF10A breast epithelial cells under different treatments: the
#' control (PBS, 1,723 rows, 16 lineages), OSM (1,284 rows, 7 lineages) and
#' EGF (2,044 rows, 10 lineages), frames 30 minutes apart over 48 hours, one
#' row per tracked cell per frame. Track ids are unique within a treatment,
#' not across them: import each treatment with [hmt_tracks()] and combine
#' the lineages by name (`c(PBS = ..., EGF = ...)`) to compare them in one
#' fit (`group = "group"`).
#'
#' @format A CSV file with the columns
#' \describe{
#'   \item{treatment}{`PBS`, `OSM` or `EGF`.}
#'   \item{TID}{the track id.}
#'   \item{motherID}{the track id of the mother, 0 for none.}
#'   \item{lineage}{the lineage id.}
#'   \item{tmin}{the time in minutes.}
#'   \item{Ival}{an intensity of the cell.}
#'   \item{distance}{the displacement since the previous frame (0 in a
#'     track's first frame, where it is no measurement).}
#' }
#' @source The public repository of a lineage-tree analysis project of the
#'   Meyer lab (MIT licence, copyright 2021 Meyer lab; the notice is in
#'   `extdata/LICENSE.mcf10a`).
#' @name mcf10a_conditions
#' @keywords datasets
#' @examples
#' path <- system.file("extdata", "mcf10a_conditions.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' table(cells$treatment)
NULL
