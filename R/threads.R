#' Number of threads quillon uses
#'
#' Trees are independent in every pass over them (the E-steps of training,
#' decoding, posteriors), so quillon spreads the trees of a call over several
#' threads. Results do not depend on the number of threads: every tree's
#' results are kept apart and combined in tree order, so a fit with 1 thread
#' and one with 8 agree to the last bit. A single large tree runs on one
#' thread. The refits of [hmt_bootstrap()] run side by side on these threads.
#'
#' The default, chosen when the package is loaded, is the option
#' `quillon.threads` when it is set, otherwise half the hardware threads (at
#' least 1); it never exceeds the environment variable `OMP_THREAD_LIMIT`,
#' and it is at most 2 when `_R_CHECK_LIMIT_CORES_` is set, as under
#' `R CMD check --as-cran`.
#'
#' @param n `NULL` to read the count, or a whole number of at least 1 to set
#'   it for every later call.
#' @return The number of threads now in use (invisibly when setting it).
#' @examples
#' old <- hmt_threads()
#' hmt_threads(2)
#' hmt_threads()
#' hmt_threads(old)
#' @export
hmt_threads <- function(n = NULL) {
  if (is.null(n)) {
    return(.Call("quillon_threads", NULL, PACKAGE = "quillon"))
  }
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || n != round(n) ||
      n > .Machine$integer.max) {
    stop("'n' must be a single whole number of at least 1, or NULL to read the thread count",
         call. = FALSE)
  }
  invisible(.Call("quillon_threads", as.integer(n), PACKAGE = "quillon"))
}

# The thread count a new session starts with; see ?hmt_threads.
default_threads <- function() {
  n <- getOption("quillon.threads")
  if (!is.null(n)) {
    if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || n != round(n)) {
      warning("option 'quillon.threads' is not a whole number of at least 1; it is ignored",
              call. = FALSE)
      n <- NULL
    }
  }
  if (is.null(n)) n <- max(1L, .Call("quillon_cores", PACKAGE = "quillon") %/% 2L)
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(limit) && limit >= 1L) n <- min(n, limit)
  if (!Sys.getenv("_R_CHECK_LIMIT_CORES_", "") %in% c("", "false", "FALSE")) n <- min(n, 2L)
  as.integer(min(n, .Machine$integer.max))
}

.onLoad <- function(libname, pkgname) {
  .Call("quillon_threads", default_threads(), PACKAGE = "quillon")
  invisible()
}
