# At most two threads, as in every test.
local_threads(min(hmt_threads(), 2))

test_that("hmt_control fills in its defaults and the number of starts that continue", {
  ctrl <- hmt_control()
  expect_s3_class(ctrl, "hmt_control")
  expect_identical(unclass(ctrl), list(tol = 1e-8, max_iter = 1000L, ridge = 1e-6, n_starts = 1L,
                                       short_iter = 20L, keep = 1L))
  # keep = max(1, ceiling(n_starts / 4)) unless given.
  for (case in list(c(1, 1), c(4, 1), c(5, 2), c(9, 3), c(16, 4))) {
    expect_identical(hmt_control(n_starts = case[1])$keep, as.integer(case[2]),
                     info = case[1])
  }
  expect_identical(hmt_control(n_starts = 6, keep = 6)$keep, 6L)
  expect_identical(hmt_control(max_iter = 0, short_iter = 0, tol = 0, ridge = 0)$max_iter, 0L)
  expect_output(print(hmt_control(n_starts = 8)), "8 starts of 20 iterations; the best 2 continue")
  expect_output(print(ctrl), "after 1000 iterations")
})

test_that("every setting is checked and a bad one is refused by name", {
  cases <- list(
    list(list(tol = -1), "'tol' must be a single finite number of at least 0"),
    list(list(tol = NA), "'tol' must be a single finite number"),
    list(list(tol = c(1e-8, 1e-6)), "'tol' must be a single finite number"),
    list(list(tol = "1e-8"), "'tol' must be a single finite number"),
    list(list(tol = Inf), "'tol' must be a single finite number"),
    list(list(ridge = -1e-6), "'ridge' must be a single finite number of at least 0"),
    list(list(ridge = NULL), "'ridge' must be a single finite number"),
    list(list(max_iter = -1), "'max_iter' must be a whole number of at least 0"),
    list(list(max_iter = 2.5), "'max_iter' must be a whole number of at least 0"),
    list(list(max_iter = NA_integer_), "'max_iter' must be a whole number"),
    list(list(max_iter = 1e10), "'max_iter' must be a whole number"),
    list(list(n_starts = 0), "'n_starts' must be a whole number of at least 1"),
    list(list(n_starts = 3e9), "'n_starts' must be a whole number of at least 1"),
    list(list(n_starts = TRUE), "'n_starts' must be a whole number of at least 1"),
    list(list(short_iter = -2), "'short_iter' must be a whole number of at least 0"),
    list(list(short_iter = "20"), "'short_iter' must be a whole number"),
    list(list(keep = 0), "'keep' must be a whole number of at least 1"),
    list(list(keep = 1:2), "'keep' must be a whole number of at least 1"),
    list(list(n_starts = 2, keep = 3), "'keep' (3) must not be more than 'n_starts' (2)")
  )
  for (case in cases) {
    expect_error(do.call(hmt_control, case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(hmt_control(iterations = 5), "unused argument")
})

test_that("hmt_fit takes a control object or a list of settings, and checks either", {
  data <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 4, seed = 3)
  expect_warning(by_list <- fit_small(data, K = 2, measurements = "size",
                                    control = list(max_iter = 3, tol = 0), seed = 1),
                 class = "quillon_not_converged")
  expect_identical(by_list$control, hmt_control(max_iter = 3, tol = 0))
  cases <- list(
    list(list(max_iters = 3), "'control' has an unknown setting 'max_iters' (known: tol,"),
    list(list(3), "'control' must be made by hmt_control()"),
    list("fast", "'control' must be made by hmt_control()"),
    list(list(tol = -1), "'tol' must be a single finite number of at least 0"),
    list(structure(list(tol = 1e-8, max_iter = -5, ridge = 0, n_starts = 1, short_iter = 1,
                        keep = 1), class = "hmt_control"),
         "'max_iter' must be a whole number of at least 0")
  )
  for (case in cases) {
    expect_error(fit_small(data, K = 2, measurements = "size", control = case[[1]]), case[[2]],
                 fixed = TRUE)
  }
})
