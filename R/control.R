#' Settings of the EM fit
#'
#' Collects and checks the settings that steer [hmt_fit()]: when EM stops,
#' the ridge on the covariances and how many starts run.
#'
#' EM stops as converged at the first iteration whose log-likelihood `L_t`
#' differs from the previous one by at most `tol * |L_(t-1)|`, and stops
#' without converging when `max_iter` re-estimation (M-) steps have been
#' done. `max_iter = 0` only scores the start.
#'
#' With several starts, every start first runs `short_iter` iterations; the
#' `keep` starts with the highest log-likelihood then continue to
#' convergence (within `max_iter` iterations in all) and the best of them is
#' returned. The other starts stop after the short run. When `keep` is at
#' least `n_starts`, every start runs to convergence at once.
#'
#' @param tol relative change of the log-likelihood at which EM has
#'   converged, a number of at least 0.
#' @param max_iter largest number of EM iterations (M-steps), a whole number
#'   of at least 0.
#' @param ridge added to the diagonal of every re-estimated covariance, in
#'   units of the overall variance of that measurement (so `1e-6` adds a
#'   millionth of each measurement's variance): a number of at least 0. It
#'   keeps a state that holds only a few nodes from a singular covariance;
#'   `0` gives the plain maximum-likelihood update. Discrete models ignore
#'   it.
#' @param n_starts number of starts, a whole number of at least 1.
#' @param short_iter iterations every start runs before the best `keep` are
#'   chosen, a whole number of at least 0.
#' @param keep number of starts that continue after the short runs, between
#'   1 and `n_starts`; `NULL` takes `max(1, ceiling(n_starts / 4))`.
#' @return An object of class `hmt_control`: a list of the settings, with
#'   `keep` filled in.
#' @seealso [hmt_fit()]
#' @examples
#' hmt_control()
#' hmt_control(n_starts = 8, tol = 1e-10)
#' @export
hmt_control <- function(tol = 1e-8, max_iter = 1000, ridge = 1e-6, n_starts = 1,
                        short_iter = 20, keep = NULL) {
  tol <- control_number(tol, "tol")
  ridge <- control_number(ridge, "ridge")
  max_iter <- control_count(max_iter, "max_iter", 0L)
  n_starts <- control_count(n_starts, "n_starts", 1L)
  short_iter <- control_count(short_iter, "short_iter", 0L)
  keep <- if (is.null(keep)) {
    max(1L, as.integer(ceiling(n_starts / 4)))
  } else {
    control_count(keep, "keep", 1L)
  }
  if (keep > n_starts) {
    stop(sprintf("'keep' (%d) must not be more than 'n_starts' (%d)", keep, n_starts),
         call. = FALSE)
  }
  structure(list(tol = tol, max_iter = max_iter, ridge = ridge, n_starts = n_starts,
                 short_iter = short_iter, keep = keep),
            class = "hmt_control")
}

#' @export
print.hmt_control <- function(x, ...) {
  no_more_arguments(...)
  cat("<hmt_control> EM settings\n")
  cat(sprintf("stop at a relative change of %s, or after %d iterations\n", format(x$tol),
              x$max_iter))
  cat(sprintf("covariance ridge %s x the variance of each measurement\n", format(x$ridge)))
  if (x$n_starts == 1L) {
    cat("1 start\n")
  } else {
    cat(sprintf("%d starts of %d iterations; the best %d continue\n", x$n_starts,
                x$short_iter, x$keep))
  }
  invisible(x)
}

# The settings of a fit: an hmt_control, or a list of settings by name.
as_control <- function(control) {
  if (inherits(control, "hmt_control")) {
    # Rebuilt, so that a hand-edited object is checked like a fresh one.
    return(do.call(hmt_control, unclass(control)))
  }
  if (!is.list(control) || (length(control) > 0L && is.null(names(control)))) {
    stop("'control' must be made by hmt_control() (or be a list of its settings by name)",
         call. = FALSE)
  }
  known <- names(formals(hmt_control))
  unknown <- setdiff(names(control), known)
  if (length(unknown) > 0L || any(names(control) == "")) {
    stop(sprintf("'control' has an unknown setting '%s' (known: %s)",
                 if (length(unknown) > 0L) unknown[1] else "", paste(known, collapse = ", ")),
         call. = FALSE)
  }
  do.call(hmt_control, control)
}

control_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0) {
    stop(sprintf("'%s' must be a single finite number of at least 0", name), call. = FALSE)
  }
  as.numeric(x)
}

control_count <- function(x, name, minimum) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) || x < minimum ||
      x > .Machine$integer.max) {
    stop(sprintf("'%s' must be a whole number of at least %d", name, minimum), call. = FALSE)
  }
  as.integer(x)
}
