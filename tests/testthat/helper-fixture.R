# The recorded entry-point calls (tools/make_entry_fixture.R) and their replay.

entry_fixture <- readRDS(test_path("fixtures", "entry_fixture.rds"))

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

