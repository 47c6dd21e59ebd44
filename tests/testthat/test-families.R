test_that("every family hmt_fit() offers is registered with all its parts, and no other", {
  choices <- eval(formals(hmt_fit)$type)
  registered <- ls(quillon:::family_registry)
  expect_setequal(registered, choices)
  for (name in choices) {
    family <- quillon:::family_named(name)
    expect_identical(family$name, name)
    expect_true(all(quillon:::family_parts %in% names(family)), label = name)
  }
})

test_that("a family part missing or a family name unknown is a clear error", {
  partial <- quillon:::family_named("gaussian")
  partial$count <- NULL
  expect_error(quillon:::register_family(partial), "family 'gaussian' lacks its part 'count'")
  expect_error(quillon:::family_named("poisson"),
               "unknown emission family 'poisson' \\(families: gaussian, discrete\\)")
  expect_error(quillon:::family_named(NA_character_), "unknown emission family")
  expect_error(hmt_fit(data.frame(node = 1:3, parent = c(NA, 1, 2), x = 1:3), K = 2,
                       type = "poisson"), "'type' must be \"gaussian\" or \"discrete\"")
})
