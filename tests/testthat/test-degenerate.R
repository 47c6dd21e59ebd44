# At most two threads, as in every test.
local_threads(min(hmt_threads(), 2))

# Two measurements of three sticky states; `motion` is then set to exactly 0 on the nodes of
# state 1, as a displacement is for cells that stay put, so it is 0 in runs along the trees.
# A state fitted to those nodes can only close in on the zeros.
still_cells <- function(seed) {
  cells <- hmt_simulate(three_state_model(), n_trees = 12, generations = 3, frames = 6,
                        seed = seed)
  names(cells)[names(cells) == "intensity"] <- "motion"
  cells$motion <- cells$motion + 10
  cells$moved <- cells$motion
  cells$motion[cells$state == 1L] <- 0
  cells
}

test_that("a state fitted to exact zeros warns once, naming its state, column and share", {
  cells <- still_cells(5)
  zeros <- mean(cells$motion == 0)
  expect_gt(zeros, 0.2)
  for (case in list(list(covariance = "full", measurements = c("size", "motion")),
                    list(covariance = "diagonal", measurements = "motion"))) {
    warnings <- list()
    fit <- withCallingHandlers(
      do.call(hmt_fit, c(list(cells, K = 3, seed = 1), case)),
      warning = function(w) {
        warnings[[length(warnings) + 1L]] <<- w
        invokeRestart("muffleWarning")
      })
    expect_length(warnings, 1L)
    w <- warnings[[1]]
    expect_s3_class(w, "quillon_degenerate_state")
    zero_state <- which.min(unname(fit$model$mu[, "motion"]))
    expect_identical(w$state, zero_state, info = case$covariance)
    expect_identical(w$column, "motion")
    expect_identical(w$value, 0)
    expect_equal(w$share, zeros, tolerance = 0.02)
    expect_match(conditionMessage(w), sprintf(
      "state %d sits on a single value of 'motion' \\(0\\) for %s%% of the nodes; its variance is at the ridge floor",
      zero_state, format(signif(100 * w$share, 2))))
  }
})

test_that("fits whose states keep their spread, tied ones and discrete ones do not warn", {
  cells <- still_cells(5)
  expect_no_warning(hmt_fit(cells, K = 3, measurements = c("size", "moved"), seed = 1))
  # A tied covariance is pooled over the states, so no state's own variance can collapse.
  expect_no_warning(hmt_fit(cells, K = 3, measurements = c("size", "motion"),
                            covariance = "tied", seed = 1),
                    class = "quillon_degenerate_state")
  # A state that emits (nearly) a single symbol is a sound discrete state.
  cells$symbol <- ifelse(cells$state == 1L, 1L, ifelse(cells$size > 3, 2L, 3L))
  fit <- expect_no_warning(hmt_fit(cells, K = 3, type = "discrete", measurements = "symbol",
                                   seed = 1))
  expect_gt(max(fit$model$emission), 0.99)
})

test_that("hmt_select gives the chosen fit's warning once, and bootstrap refits give none", {
  cells <- still_cells(5)
  warnings <- list()
  choice <- withCallingHandlers(
    hmt_select(cells, K = 3:4, measurements = c("size", "motion"), seed = 1),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  degenerate <- Filter(function(w) inherits(w, "quillon_degenerate_state"), warnings)
  expect_length(degenerate, 1L)
  expect_identical(degenerate[[1]]$K, choice$best)
  expect_match(conditionMessage(degenerate[[1]]),
               sprintf("^the chosen fit \\(K = %d\\): state \\d sits on", choice$best))
  expect_no_warning(hmt_bootstrap(choice$fits[["3"]], B = 4, seed = 1),
                    class = "quillon_degenerate_state")
})
