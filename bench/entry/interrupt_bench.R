# How fast a Ctrl-C ends a long native call, and how much memory stays after interrupted calls:
# the figures behind the interrupt test (tests/testthat/test-interrupt.R), which only asks for an
# end within seconds. Every entry point runs the test's workload (scripts/interrupted_calls.R: a
# tree of 170,000 nodes, K = 40, whose calls take half a minute or more uninterrupted) in a child
# R process that sends itself SIGINT DELAY seconds into each call. Run by `make bench`.
#
# Usage: Rscript interrupt_bench.R SCRIPT
# Environment: BENCH_INTERRUPT_CALLS (interrupted calls per entry point, default 10),
# BENCH_INTERRUPT_THREADS (default "1 2").
argv <- commandArgs(trailingOnly = TRUE)
if (length(argv) != 1L) stop("usage: interrupt_bench.R SCRIPT")
script <- argv[1]
calls <- as.integer(Sys.getenv("BENCH_INTERRUPT_CALLS", "10"))
threads <- as.integer(strsplit(trimws(Sys.getenv("BENCH_INTERRUPT_THREADS", "1 2")), "[ ,]+")[[1]])
delay <- 0.25
table_mb <- 170000 * 40 * 8 / 2^20

cat(sprintf(paste0("\nInterrupts: %d calls per entry point, SIGINT %.2f s in; latency = seconds",
                   " from the signal to the call's return\n"), calls, delay))
cat(sprintf("%-14s %7s %10s %12s %10s %10s %16s\n", "entry", "threads", "outcomes",
            "median (ms)", "max (ms)", "RSS (MB)", "growth (MB)"))
for (n in threads) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(script, n, calls, delay), stdout = TRUE,
                 stderr = FALSE)
  for (line in grep("^[a-z_]+ [a-z,]+ ", out, value = TRUE)) {
    f <- strsplit(trimws(line), " +")[[1]]
    outcomes <- strsplit(f[2], ",")[[1]]
    latency <- (as.numeric(strsplit(f[3], ",")[[1]]) - delay) * 1000
    cat(sprintf("%-14s %7d %10s %12.0f %10.0f %10.1f %16.1f\n", f[1], n,
                sprintf("%d/%d", sum(outcomes == "interrupt"), length(outcomes)), median(latency),
                max(latency), as.numeric(f[4]), as.numeric(f[5]) - as.numeric(f[4])))
  }
}
cat(sprintf(paste0("growth: resident MB after the last interrupted call minus after the first",
                   " (one N x K table of a tree is %.0f MB)\n"), table_mb))
