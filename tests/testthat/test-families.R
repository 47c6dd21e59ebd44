test_that("the families hmt_fit() and hmt_select() offer are those registered, with all parts", {
  choices <- eval(formals(hmt_fit)$type)
  expect_identical(eval(formals(hmt_select)$type), choices)
  expect_setequal(ls(quillon:::family_registry), choices)
  for (name in choices) {
    family <- quillon:::family_named(name)
    expect_identical(family$name, name)
    expect_true(all(quillon:::family_parts %in% names(family)), label = name)
  }
})

test_that("a family without a part, or a type that names no family, is a clear error", {
  partial <- quillon:::family_named("gaussian")
  partial$count <- NULL
  expect_error(quillon:::register_family(partial), "family 'gaussian' lacks its part 'count'")
  expect_error(quillon:::family_named("poisson"),
               "unknown model type \"poisson\" \\(the types are \"gaussian\", \"discrete\", \"mixed\"\\)")
  expect_error(quillon:::family_named(NA_character_), "unknown model type")
  expect_error(quillon:::family_named(c("gaussian", "discrete")),
               "unknown model type \\(not a single name\\)")
  expect_error(hmt_fit(data.frame(node = 1:3, parent = c(NA, 1, 2), x = 1:3), K = 2,
                       type = "poisson"), "for poisson measurements give 'family'")
})

test_that("a model whose type was edited to name no family is refused by name", {
  model <- hmt_model(c(0.5, 0.5), diag(2), matrix(0.25, 2, 4), mu = c(0, 1), sigma = c(1, 1))
  model$type <- "poisson"
  cells <- data.frame(node = 1:3, parent = c(NA, 1, 2), x = c(0.1, 0.9, 0.4))
  expect_error(hmt_posterior(model, cells), "unknown model type \"poisson\"")
  expect_error(hmt_fit(cells, start = model), "'start' is not a valid model")
})
