# Replays the calls recorded by tools/make_entry_fixture.R: every entry point must give, bit for
# bit, the recorded result (or error message) and print the recorded console text. Regenerate
# the fixture only on purpose, when a change of results is intended.

test_that("training reproduces the recorded parameters, log-likelihoods and progress text", {
  expect_replayed("RWrapperBM")
})

test_that("decoding reproduces the recorded paths and strains, and the recorded refusals", {
  expect_replayed("RWrapperMS")
})

test_that("posteriors reproduce the recorded node probabilities and log-likelihoods", {
  expect_replayed("RWrapperPosterior")
})
