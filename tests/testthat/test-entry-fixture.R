# Replays the calls recorded by tools/make_entry_fixture.R: every entry point must give, bit for
# bit, the recorded result (or error message) and print the recorded console text. Regenerate
# the fixture only on purpose, when a change of results is intended.

entry_fixture <- readRDS(test_path("fixtures", "entry_fixture.rds"))

# The call's value or error message, and the exact bytes it printed (as the recording does).
replay_entry_call <- function(entry, args) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, open = "wt")
  sink(con)
  outcome <- tryCatch(
    list(result = do.call(.Call, c(list(entry), unname(args), list(PACKAGE = "quillon"))),
         error = NULL),
    error = function(e) list(result = NULL, error = conditionMessage(e)))
  sink()
  close(con)
  size <- file.size(file)
  outcome$output <- if (size > 0) readChar(file, size, useBytes = TRUE) else ""
  outcome
}

expect_replayed <- function(entry) {
  cases <- entry_fixture$cases[[entry]]
  expect_gt(length(cases), 0)
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    info <- sprintf("%s case %d: %s", entry, i, case$label)
    got <- replay_entry_call(entry, case$args)
    expect_identical(got$error, case$error, info = info)
    expect_identical(got$result, case$result, info = info)
    expect_identical(got$output, case$output, info = info)
  }
}

test_that("training reproduces the recorded parameters, log-likelihoods and progress text", {
  expect_replayed("RWrapperBM")
})

test_that("decoding reproduces the recorded paths and strains, and the recorded refusals", {
  expect_replayed("RWrapperMS")
})

test_that("posteriors reproduce the recorded node probabilities and log-likelihoods", {
  expect_replayed("RWrapperPosterior")
})
