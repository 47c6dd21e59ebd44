# Ctrl-C during a long native call: the call must stop within a second, R must raise its own
# interrupt condition (not an error), stay usable, and give its memory back. Each entry point
# runs in a child R process that sends itself SIGINT 0.3 s into the call.

interrupt_script <- '
suppressMessages(library(quillon))
hmt_threads(as.integer(Sys.getenv("QUILLON_TEST_THREADS")))
set.seed(1)
n <- 2e6
K <- 6
rows <- function(r, c) {
  x <- matrix(runif(r * c, 0.1, 1), r, c)
  x / rowSums(x)
}
model <- list(init = rep(1 / K, K), trans_seq = rows(K, K), trans_div = rows(K, K * K),
              mu = matrix(seq_len(K), K, 1), sigma = array(1, c(1, 1, K)))
parent <- c(0L, seq_len(n - 1L))
obs <- matrix(rnorm(n), 1)
trees <- list(parent = list(parent), obs = list(obs))
control <- list(type = "gaussian", division = "exchangeable", covariance = "full", tol = 0,
                max_iter = 1000L, ridge = 1e-6)
pairs <- quillon::hmt_pair_tables(K)
low_level <- list(matrix(model$init, K, K, byrow = TRUE), model$trans_seq, model$trans_div,
                  matrix(0, K, 0), list(obs), list(seq_len(n)), list(parent),
                  pairs$pairMarginalIndex, pairs$pairPermutation, "c", pairs$pairTable, K, K * K,
                  1L, 1L, 0L, model$sigma, t(model$mu))
calls <- list(
  fit = function() .Call("quillon_fit", list(model), trees, control, PACKAGE = "quillon"),
  posterior = function() for (i in 1:50) .Call("quillon_posterior", model, trees, control, PACKAGE = "quillon"),
  decode = function() for (i in 1:50) .Call("quillon_decode", model, trees, control, PACKAGE = "quillon"),
  training = function() capture.output(do.call(.Call, c(list("RWrapperBM"), low_level, PACKAGE = "quillon"))),
  posterior_low = function() for (i in 1:50) do.call(.Call, c(list("RWrapperPosterior"), low_level, PACKAGE = "quillon"))
)
rss_mb <- function() {
  gc()
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
interrupted <- function(f) {
  system(sprintf("(sleep 0.3; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
  start <- Sys.time()
  outcome <- tryCatch({ f(); "finished" }, interrupt = function(e) "interrupt",
                      error = function(e) paste("error:", conditionMessage(e)))
  c(outcome, format(as.numeric(Sys.time() - start, units = "secs")))
}
repeats <- as.integer(Sys.getenv("QUILLON_TEST_REPEATS"))
for (name in names(calls)) {
  first <- interrupted(calls[[name]])
  before <- rss_mb()
  for (i in seq_len(repeats - 1L)) interrupted(calls[[name]])
  cat(name, first, before, rss_mb(), sum(1:10), "\n")
}
'

run_interrupt_script <- function(threads, repeats) {
  script <- tempfile(fileext = ".R")
  writeLines(interrupt_script, script)
  on.exit(unlink(script))
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE,
                 env = c(sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":")),
                         sprintf("QUILLON_TEST_THREADS=%d", threads),
                         sprintf("QUILLON_TEST_REPEATS=%d", repeats)))
  fields <- strsplit(trimws(grep("^[a-z_]+ ", out, value = TRUE)), " +")
  stats::setNames(lapply(fields, `[`, -1), vapply(fields, `[`, "", 1))
}

test_that("Ctrl-C stops every long call promptly with an interrupt condition, and R goes on", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("kill")), "no kill command")
  # Ten interrupted calls of each kind on one thread, one of each on two.
  for (threads in c(1, 2)) {
    result <- run_interrupt_script(threads, if (threads == 1) 10 else 1)
    expect_setequal(names(result), c("fit", "posterior", "decode", "training", "posterior_low"))
    for (name in names(result)) {
      r <- result[[name]]
      info <- sprintf("%s on %d thread(s)", name, threads)
      expect_identical(r[1], "interrupt", info = info)
      # The signal comes 0.3 s in; the call must be gone within a second of it.
      expect_lt(as.numeric(r[2]), 1.3, label = info)
      # After the interrupted calls the process has its memory back (within 50 MB) and works.
      expect_lt(as.numeric(r[4]) - as.numeric(r[3]), 50, label = info)
      expect_identical(r[5], "55", info = info)
    }
  }
})
