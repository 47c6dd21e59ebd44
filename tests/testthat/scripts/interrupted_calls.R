# Interrupts long native calls of every entry point in this R process and prints, per entry
# point, one line: its name, the outcome of every call, the seconds of every call, the resident MB
# after the first interrupted call and after the last, and a sum R computes afterwards. Error
# messages go to standard error.
# Run as: Rscript interrupted_calls.R THREADS CALLS DELAY
# Each call works on a forest of THREADS copies of one tree of divisions with K = 40 states, so
# that every thread has a tree. Uninterrupted, one call of any entry point runs for half a minute
# or more on a fast machine; only a call that polls for interrupts ends within seconds.
suppressMessages(library(quillon))
args <- as.numeric(commandArgs(TRUE))
threads <- args[1]
calls <- args[2]
delay <- args[3]
hmt_threads(threads)
set.seed(1)
n <- 170000L
K <- 40L
rows <- function(r, c) {
  x <- matrix(runif(r * c, 0.1, 1), r, c)
  x / rowSums(x)
}
model <- list(init = rep(1 / K, K), trans_seq = rows(K, K), trans_div = rows(K, K * K),
              mu = matrix(seq_len(K), K, 1), sigma = array(1, c(1, 1, K)))
# The root continues into node 2, from which every node divides (the low-level entry points
# train on trees whose root does not divide).
parent <- c(0L, 1L, (seq_len(n - 2L) - 1L) %/% 2L + 2L)
obs <- matrix(rnorm(n), 1)
trees <- list(parent = rep(list(parent), threads), obs = rep(list(obs), threads))
control <- list(type = "gaussian", division = "exchangeable", covariance = "full", tol = 0,
                max_iter = 1000L, ridge = 1e-6)
pairs <- quillon::hmt_pair_tables(K)
low_level <- list(matrix(model$init, K, K, byrow = TRUE), model$trans_seq, model$trans_div,
                  matrix(0, K, 0), trees$obs, rep(list(seq_len(n)), threads), trees$parent,
                  pairs$pairMarginalIndex, pairs$pairPermutation, "c", pairs$pairTable, K, K * K,
                  threads, 1L, 0L, model$sigma, t(model$mu))
entries <- list(
  fit = function() .Call("quillon_fit", list(model), trees, control, PACKAGE = "quillon"),
  posterior = function() .Call("quillon_posterior", model, trees, control, PACKAGE = "quillon"),
  decode = function() .Call("quillon_decode", model, trees, control, PACKAGE = "quillon"),
  training = function() {
    capture.output(do.call(.Call, c(list("RWrapperBM"), low_level, PACKAGE = "quillon")))
  },
  posterior_low = function() {
    do.call(.Call, c(list("RWrapperPosterior"), low_level, PACKAGE = "quillon"))
  }
)
rss_mb <- function() {
  gc()
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
interrupted <- function(f) {
  system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
  start <- Sys.time()
  outcome <- tryCatch({ f(); "finished" }, interrupt = function(e) "interrupt",
                      error = function(e) {
                        message(conditionMessage(e))
                        "error"
                      })
  list(outcome = outcome, seconds = as.numeric(Sys.time() - start, units = "secs"))
}
for (name in names(entries)) {
  runs <- list(interrupted(entries[[name]]))
  first <- rss_mb()
  for (i in seq_len(calls - 1)) runs[[i + 1]] <- interrupted(entries[[name]])
  cat(name, paste(vapply(runs, `[[`, "", "outcome"), collapse = ","),
      paste(sprintf("%.3f", vapply(runs, `[[`, 0, "seconds")), collapse = ","),
      sprintf("%.1f", first), sprintf("%.1f", rss_mb()), sum(1:10), "\n")
}
