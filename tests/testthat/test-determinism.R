# The same fit with the same seed gives the same bits: in another R process, and on any number
# of threads (every tree writes its own slot, and the slots are combined in tree order).

determinism_code <- c(
  "cells <- utils::read.csv(system.file('extdata', 'lineage_example.csv', package = 'quillon'))",
  "cells$size[seq(1, nrow(cells), by = 7)] <- NA",
  "cells$intensity[seq(3, nrow(cells), by = 11)] <- NA",
  paste("fit <- hmt_fit(cells, K = 3, measurements = c('size', 'intensity'),",
        "control = hmt_control(n_starts = 3, short_iter = 4), seed = 7)"),
  "result <- list(fit = fit, states = hmt_decode(fit), posterior = hmt_posterior(fit))"
)

run_here <- function(threads) {
  local_threads(threads)
  env <- new.env(parent = globalenv())
  eval(parse(text = determinism_code), env)
  env$result
}

test_that("a seeded fit is bit-identical in another R process and on 1, 2 (and 4) threads", {
  one <- run_here(1)
  expect_identical(run_here(2), one)
  # R CMD check asks packages to use at most two cores.
  under_check <- nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")) ||
    nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  if (!under_check) expect_identical(run_here(4), one)

  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(out, script)))
  writeLines(c("library(quillon)", "invisible(hmt_threads(2))", determinism_code,
               sprintf("saveRDS(result, %s)", deparse(out))), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                  stdout = TRUE, stderr = TRUE,
                                  env = paste0("R_LIBS=", shQuote(libs))))
  expect_true(file.exists(out), label = paste(log, collapse = "\n"))
  expect_identical(readRDS(out), one)
})
