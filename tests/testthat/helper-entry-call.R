# One call of an entry point with the console sunk into a file: the value (or the error message)
# and the exact bytes it printed. tools/make_entry_fixture.R records the fixture with it, and the
# tests replay the fixture with it.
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
