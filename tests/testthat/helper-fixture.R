# The recorded entry-point calls (tools/make_entry_fixture.R) and their replay.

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

