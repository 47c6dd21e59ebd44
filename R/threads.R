#' Number of threads quillon uses
#'
#' Trees are independent in every pass over them (the E-steps of training,
#' decoding, posteriors), so quillon spreads the trees of a call over several
#' threads. Results do not depend on the number of threads: every tree's
#' results are kept apart and combined in tree order, so a fit with 1 thread
#' and one with 8 agree to the last bit. A single large tree runs on one
#' thread in training and posteriors; decoding cuts the trees that are large
#' for the call (more than an eighth of a thread's share of the nodes, and
#' more than 8192 nodes) into whole subtrees that several threads sweep, so
#' that a forest of a few large trees keeps every thread busy, with the same
#' states. The refits of [hmt_bootstrap()] run side by side on these threads.
#' Jobs sent to the workers of a future plan run on one thread each, or on
#' the option `quillon.worker_threads` (see [quillon_parallel]).
#'
#' The default, chosen when the package is loaded, is the option
#' `quillon.threads` when it is set, otherwise half the cores this process may
#' use (at least 1); it is at most 2 when `_R_CHECK_LIMIT_CORES_` is set, as
#' under `R CMD check --as-cran`.
#'
#' The count never exceeds the cores the process may use (its CPU affinity, as
#' set by `taskset` or a container's cpuset) nor the environment variable
#' `OMP_THREAD_LIMIT`: more threads than cores only compete for them, and every
#' thread started stays in the process. A larger request, through `n` or the
#' option, is capped with a warning of class `"quillon_threads_capped"`.
#'
#' @section Memory kept between calls:
#' The large working buffers of a call (its trees as read, their measurements
#' and every thread's tables) are kept for the next call rather than handed
#' back to the system: memory the system hands out afresh costs a page fault
#' for every page first written, and threads faulting at once wait for each
#' other, which made decoding on 8 threads up to twice as slow. A buffer that
#' none of the next four calls needing such buffers reuses is freed, so calls
#' that take turns (decoding and posteriors of one fit, or one thread count and
#' another) each find their own. Never more than 512 MB is kept: past that, a
#' call frees kept buffers as it makes new ones, the longest unused first, so
#' a large call holds little more than its own. A call that ends in an error
#' or an interrupt keeps none. The result columns themselves are R's and go
#' when R collects them.
#'
#' @param n `NULL` to read the count, or a whole number of at least 1 to set
#'   it for every later call (capped as described).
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
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || !is.finite(n) || n < 1 || n != round(n)) {
    stop("'n' must be a single whole number of at least 1, or NULL to read the thread count",
         call. = FALSE)
  }
  n <- capped_threads(n, "hmt_threads(n)")
  invisible(.Call("quillon_threads", n, PACKAGE = "quillon"))
}

# The most threads worth running: the cores this process may use, and OMP_THREAD_LIMIT.
thread_limit <- function() {
  limit <- .Call("quillon_cores", PACKAGE = "quillon")
  omp <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(omp) && omp >= 1L) limit <- min(limit, omp)
  as.integer(limit)
}

# n capped at thread_limit(), with a warning naming where the request came from.
capped_threads <- function(n, what) {
  limit <- thread_limit()
  if (n > limit) {
    warning(warningCondition(
      sprintf("%s asks for %s threads, but this process may use %d core%s; using %d", what,
              format(n, big.mark = ",", scientific = FALSE), limit, if (limit == 1L) "" else "s",
              limit),
      class = "quillon_threads_capped", call = NULL))
    n <- limit
  }
  as.integer(n)
}

# The thread count a new session starts with; see ?hmt_threads.
default_threads <- function() {
  n <- getOption("quillon.threads")
  if (!is.null(n)) {
    if (!is.numeric(n) || length(n) != 1L || is.na(n) || !is.finite(n) || n < 1 ||
        n != round(n)) {
      warning("option 'quillon.threads' is not a whole number of at least 1; it is ignored",
              call. = FALSE)
      n <- NULL
    }
  }
  n <- if (is.null(n)) {
    max(1L, min(thread_limit(), .Call("quillon_cores", PACKAGE = "quillon") %/% 2L))
  } else {
    capped_threads(n, "option 'quillon.threads'")
  }
  if (!Sys.getenv("_R_CHECK_LIMIT_CORES_", "") %in% c("", "false", "FALSE")) n <- min(n, 2L)
  as.integer(n)
}

.onLoad <- function(libname, pkgname) {
  .Call("quillon_threads", default_threads(), PACKAGE = "quillon")
  invisible()
}
