# One measurement of the user-level functions, run by entry_bench.R in a fresh R process so that
# the peak memory it reports belongs to this call alone.
#
# Usage: Rscript measure_interface.R DATA.rds WORKLOAD THREADS REPS [RESULT.rds]
#   DATA.rds  a lineage data frame (tree, node, parent, x1, x2), saved uncompressed
#   WORKLOAD  fit0 (hmt_fit with max_iter = 0: set-up and one E-step), fit10 (max_iter = 10),
#             iter0 and iter10 (the same from the data's lineage and a given start, the fit0
#             model, made untimed: EM with little set-up),
#             decode or posterior (hmt_decode or hmt_posterior of a fit of 2 iterations),
#             end_to_end (hmt_fit with max_iter = 10, then hmt_decode and hmt_posterior)
#   THREADS   a count for hmt_threads()
#   REPS      calls timed after the first
#   RESULT.rds  where the first call's result is saved, for comparing thread counts
#
# Prints "@result SECONDS PEAK_BYTES IDENTICAL FIRST": the median time of the calls after the
# first (the first's time without any), the rise of the peak resident memory during the first call
# above the loaded data (and, for decode and posterior, the fit), whether every call returned the
# first's result, and the time of the first call, which also faults in the memory of a fresh
# process and grows the allocator's heap.
argv <- commandArgs(trailingOnly = TRUE)
script_file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(normalizePath(script_file)), "resident_memory.R"))
if (!length(argv) %in% 4:5) {
  stop("usage: measure_interface.R DATA.rds WORKLOAD THREADS REPS [RESULT.rds]")
}
workload <- argv[2]
reps <- as.integer(argv[4])
suppressPackageStartupMessages(library(quillon))
invisible(hmt_threads(as.integer(argv[3])))
data <- readRDS(argv[1])

fit_with <- function(max_iter) {
  suppressWarnings(hmt_fit(data, K = 3, measurements = c("x1", "x2"), seed = 1,
                           control = hmt_control(max_iter = max_iter, tol = 0)))
}
# Decoding and posteriors apply a fit read from DATA-fit.rds, made by the first such call: a fit
# made in this process would leave its freed memory to them, which hides their own peak.
fit <- NULL
if (workload %in% c("decode", "posterior")) {
  fit_path <- sub("[.]rds$", "-fit.rds", argv[1])
  if (!file.exists(fit_path)) saveRDS(fit_with(2L), fit_path, compress = FALSE)
  fit <- readRDS(fit_path)
}
start <- NULL
if (workload %in% c("iter0", "iter10")) {
  lineage <- hmt_lineage(data, measurements = c("x1", "x2"))
  start <- suppressWarnings(hmt_fit(lineage, K = 3, seed = 1,
                                    control = hmt_control(max_iter = 0)))$model
}
iterate <- function(max_iter) {
  suppressWarnings(hmt_fit(lineage, K = 3, start = start,
                           control = hmt_control(max_iter = max_iter, tol = 0)))$model
}
call <- switch(workload,
  iter0 = function() iterate(0L),
  iter10 = function() iterate(10L),
  fit0 = function() fit_with(0L)$model,
  fit10 = function() fit_with(10L)$model,
  decode = function() hmt_decode(fit),
  posterior = function() hmt_posterior(fit),
  end_to_end = function() {
    f <- fit_with(10L)
    list(hmt_decode(f), hmt_posterior(f))
  },
  stop("unknown workload ", workload))

before_kb <- reset_peak_kb()
timed <- function() {
  start <- Sys.time()
  result <- call()
  list(seconds = as.numeric(difftime(Sys.time(), start, units = "secs")), result = result)
}
first <- timed()
after_kb <- status_kb("VmHWM")
seconds <- numeric(0)
same <- TRUE
for (r in seq_len(reps)) {
  invisible(gc())
  one <- timed()
  seconds <- c(seconds, one$seconds)
  same <- same && identical(one$result, first$result)
}
if (length(argv) == 5L) saveRDS(first$result, argv[5])
if (length(seconds) == 0L) seconds <- first$seconds
cat(sprintf("\n@result %.9g %.9g %d %.9g\n", stats::median(seconds),
            (after_kb - before_kb) * 1024, as.integer(same), first$seconds))
