# Ctrl-C during a long native call: the call must stop, R must raise its own interrupt condition
# (not an error), stay usable, and give its memory back. Each entry point runs in a child R process
# (scripts/interrupted_calls.R) that sends itself SIGINT a quarter of a second into every call. A call that
# did not poll for interrupts would run for half a minute or more, so ending within 10 s proves
# the polling under any load; how fast an interrupt is seen, and the memory figures, are measured
# by `make bench`.

run_interrupted_calls <- function(threads, calls) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(test_path("scripts", "interrupted_calls.R"), threads, calls, 0.25),
                 stdout = TRUE, stderr = TRUE,
                 env = sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":")))
  fields <- strsplit(trimws(grep("^[a-z_]+ [a-z,]+ ", out, value = TRUE)), " +")
  list(output = paste(out, collapse = "\n"),
       entries = stats::setNames(lapply(fields, `[`, -1), vapply(fields, `[`, "", 1)))
}

test_that("Ctrl-C stops every long call with an interrupt condition, and R goes on", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("kill")), "no kill command")
  # One N x K table of doubles of the tree: every call allocates several per tree.
  table_mb <- 170000 * 40 * 8 / 2^20
  # Four interrupted calls of each kind on one thread; two on two threads, one tree each.
  for (threads in c(1, 2)) {
    calls <- if (threads == 1) 4 else 2
    result <- run_interrupted_calls(threads, calls)
    expect_setequal(names(result$entries),
                    c("fit", "posterior", "decode", "training", "posterior_low"))
    for (name in names(result$entries)) {
      r <- result$entries[[name]]
      info <- sprintf("%s on %d thread(s):\n%s", name, threads, result$output)
      expect_identical(strsplit(r[1], ",")[[1]], rep("interrupt", calls), info = info)
      expect_true(all(as.numeric(strsplit(r[2], ",")[[1]]) < 10), info = info)
      # Memory comes back: the calls after the first leave less than one table behind, where
      # a call that kept what it allocated would leave several.
      expect_lt(as.numeric(r[4]) - as.numeric(r[3]), threads * table_mb, label = info)
      expect_identical(r[5], "55", info = info)
    }
  }
})
