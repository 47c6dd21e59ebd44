# Mutated calls of every entry point: each returns a value or raises an R error with a message,
# and afterwards valid calls give what they gave before. The seed is fixed unless QUILLON_FUZZ_SEED
# is set (`make fuzz` runs a fresh one); QUILLON_FUZZ_COUNT sets the number of calls (see
# helper-fuzz.R for rebuilding one call).

test_that("mutated calls of every entry point end in a value or an R error with a message", {
  settings <- fuzz_settings()
  message(sprintf("fuzz: seed %d, %d calls (replay: QUILLON_FUZZ_SEED=%d QUILLON_FUZZ_COUNT=%d)",
                  settings$seed, settings$count, settings$seed, settings$count))
  old <- hmt_threads()
  on.exit(hmt_threads(old), add = TRUE)
  hmt_threads(2)

  # One valid call of each entry point, run before and after the mutated ones.
  sentinels <- lapply(seq_along(fuzz_entries), function(i) {
    withr::with_seed(i, fuzz_valid_call(fuzz_entries[i]))
  })
  before <- lapply(sentinels, fuzz_outcome, keep_value = TRUE)

  failures <- character(0)
  kinds <- character(settings$count)
  slowest <- c(time = 0, call = 0)
  for (i in seq_len(settings$count)) {
    call <- fuzz_case(settings$seed, i)
    time <- system.time(outcome <- fuzz_outcome(call), gcFirst = FALSE)[["elapsed"]]
    if (time > slowest[["time"]]) slowest <- c(time = time, call = i)
    kinds[i] <- outcome$kind
    if (!outcome$kind %in% c("value", "error")) {
      failures <- c(failures, sprintf("call %d (%s; %s): %s %s", i, call$entry,
                                      paste(call$mutations, collapse = "; "), outcome$kind,
                                      outcome$detail))
    }
    if (i %% 25 == 0) invisible(gc())
  }
  message(sprintf("fuzz: %d values, %d R errors; slowest call %d (%.2f s)",
                  sum(kinds == "value"), sum(kinds == "error"), slowest[["call"]],
                  slowest[["time"]]))
  expect(length(failures) == 0,
         sprintf("seed %d: %d calls ended otherwise than in a value or an R error:\n%s",
                 settings$seed, length(failures),
                 paste(utils::head(failures, 10), collapse = "\n")))
  # Both outcomes occur, so the mutations neither always break the calls nor never do.
  expect_true(any(kinds == "error"))
  if (settings$count >= 100) expect_true(any(kinds == "value"))

  after <- lapply(sentinels, fuzz_outcome, keep_value = TRUE)
  expect_identical(after, before)
  expect_identical(vapply(before, `[[`, "", "kind"), rep("value", length(fuzz_entries)))
})
