# Trees run on several threads; no result may depend on how many.

test_that("hmt_threads reads, sets and refuses what is not a thread count", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  expect_true(is.integer(old) && old >= 1L)
  expect_identical(hmt_threads(2), 2L)
  expect_identical(hmt_threads(), 2L)
  for (bad in list(0, -1, 1.5, NA, "2", c(1, 2), Inf)) {
    expect_error(hmt_threads(bad), "'n' must be a single whole number", info = deparse(bad))
  }
  expect_identical(hmt_threads(), 2L)
})

test_that("the recorded training and posterior calls give the same bits on several threads", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  # R CMD check asks packages to use at most two cores.
  hmt_threads(if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) 2 else 4)
  for (entry in c("RWrapperBM", "RWrapperPosterior")) {
    cases <- entry_fixture$cases[[entry]]
    for (i in seq_along(cases)) {
      got <- replay_entry_call(entry, cases[[i]]$args)
      info <- sprintf("%s case %d: %s", entry, i, cases[[i]]$label)
      expect_identical(got$result, cases[[i]]$result, info = info)
      expect_identical(got$output, cases[[i]]$output, info = info)
    }
  }
})

test_that("a fit on many trees is the same at one thread and at several", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  cells <- read.csv(system.file("extdata", "lineage_example.csv", package = "quillon"))
  fits <- lapply(c(1, 2), function(n) {
    hmt_threads(n)
    hmt_fit(cells, K = 3, seed = 1)
  })
  expect_identical(fits[[1]]$model, fits[[2]]$model)
  expect_identical(logLik(fits[[1]]), logLik(fits[[2]]))
})

test_that("the default thread count follows the option, OMP_THREAD_LIMIT and R CMD check", {
  saved <- Sys.getenv(c("OMP_THREAD_LIMIT", "_R_CHECK_LIMIT_CORES_"), unset = NA)
  old <- options(quillon.threads = NULL)
  on.exit({
    options(old)
    for (name in names(saved)) {
      if (is.na(saved[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(saved[name]))
    }
  })
  Sys.unsetenv(c("OMP_THREAD_LIMIT", "_R_CHECK_LIMIT_CORES_"))
  cores <- .Call("quillon_cores", PACKAGE = "quillon")
  expect_identical(quillon:::default_threads(), max(1L, cores %/% 2L))
  options(quillon.threads = 7)
  expect_identical(quillon:::default_threads(), 7L)
  Sys.setenv(OMP_THREAD_LIMIT = "3")
  expect_identical(quillon:::default_threads(), 3L)
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  expect_identical(quillon:::default_threads(), 2L)
  options(quillon.threads = "many")
  expect_warning(quillon:::default_threads(), "option 'quillon.threads'")
})
