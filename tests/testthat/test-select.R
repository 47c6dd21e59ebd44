# At most two threads, as in every test.
local_threads(min(hmt_threads(), 2))

# Three well-separated states on enough nodes for 4 states in two measurements (71 free
# parameters).
select_data <- hmt_simulate(three_state_model(), n_trees = 8, generations = 3, frames = 6,
                            seed = 31)
select_all <- hmt_select(select_data, K = 2:4, measurements = c("size", "intensity"), seed = 2)

# A fit without the call and the data, which hold the way it was made.
fit_content <- function(fit) fit[setdiff(names(fit), c("call", "lineage"))]

test_that("every K is fitted as hmt_fit() fits it, and the lowest criterion wins", {
  expect_s3_class(select_all, "hmt_selection")
  expect_identical(names(select_all$fits), c("2", "3", "4"))
  table <- select_all$table
  expect_identical(names(table), c("K", "logLik", "df", "AIC", "BIC", "converged"))
  for (K in 2:4) {
    alone <- hmt_fit(select_data, K = K, measurements = c("size", "intensity"), seed = 2)
    row <- table[table$K == K, ]
    expect_identical(fit_content(select_all$fits[[as.character(K)]]), fit_content(alone))
    expect_identical(row$logLik, as.numeric(logLik(alone)))
    expect_identical(row$df, alone$df)
    expect_identical(row$converged, alone$converged)
    n <- nrow(select_data)
    expect_equal(row$AIC, -2 * row$logLik + 2 * row$df)
    expect_equal(row$BIC, -2 * row$logLik + log(n) * row$df)
  }
  expect_identical(select_all$best, table$K[which.min(table$BIC)])
  expect_identical(select_all$best, 3L)
  expect_identical(select_all$best_fit, select_all$fits[["3"]])
  expect_identical(select_all$edge, NA_character_)
  expect_identical(as.data.frame(select_all), table)
  expect_identical(data.frame(select_all), table)
})

test_that("on chains, which inform no division, BIC finds the three states of the model", {
  # Three states three standard deviations apart in 8 chains of 30 frames; counting the
  # division probabilities that chains cannot inform would make BIC pick K = 2 on some.
  model <- hmt_model(
    init = c(1, 1, 1) / 3,
    trans_seq = matrix(c(0.90, 0.05, 0.05,
                         0.05, 0.90, 0.05,
                         0.05, 0.05, 0.90), 3, byrow = TRUE),
    trans_div = matrix(1 / 9, 3, 9),
    mu = matrix(c(0, 3, 6), 3, dimnames = list(NULL, "size")),
    sigma = c(1, 1, 1)
  )
  for (seed in 1:5) {
    chains <- hmt_simulate(model, n_trees = 8, generations = 0, frames = 30, seed = seed)
    choice <- hmt_select(chains, K = 2:4, measurements = "size", seed = 1)
    # K = 2..4, D = 1: K - 1 root, K (K - 1) sequential, K means and K variances.
    expect_identical(choice$table$df, c(7L, 14L, 23L), info = seed)
    expect_identical(choice$best, 3L, info = seed)
  }
})

test_that("a choice at either end of the range warns, naming the end", {
  two <- hmt_simulate(two_state_model(), n_trees = 10, generations = 2, frames = 5, seed = 3)
  cases <- list(
    list(data = select_data, K = 2:3, best = 3L, edge = "highest",
         message = "BIC chooses K = 3, the largest number of states tried: more states might"),
    list(data = select_data, K = 3:4, best = 3L, edge = "lowest",
         message = "BIC chooses K = 3, the smallest number of states tried: fewer states might"),
    list(data = two, K = 2:3, best = 2L, edge = "lowest",
         message = "BIC chooses K = 2, the smallest number of states tried: no smaller K")
  )
  for (case in cases) {
    measurements <- intersect(c("size", "intensity"), names(case$data))
    w <- expect_warning(choice <- hmt_select(case$data, K = case$K, measurements = measurements),
                        class = "quillon_selection_edge")
    expect_match(conditionMessage(w), case$message, fixed = TRUE)
    expect_identical(w[c("K", "edge")], list(K = case$best, edge = case$edge))
    expect_identical(choice[c("best", "edge")], list(best = case$best, edge = case$edge))
  }
  # AIC penalises less than BIC on these data: the choice follows the criterion asked for.
  aic <- suppressWarnings(hmt_select(select_data, K = c(4, 2, 3), criterion = "AIC",
                                     measurements = c("size", "intensity"), seed = 2))
  expect_identical(aic$table$K, 2:4)
  expect_identical(aic$table, select_all$table)
  expect_identical(aic$best, aic$table$K[which.min(aic$table$AIC)])
})

test_that("a number of states whose training breaks down is left out of the choice", {
  # Six nodes of one value: with no ridge, three or four states give one of them a covariance
  # of zero.
  cells <- hmt_simulate(two_state_model(), n_trees = 4, generations = 2, frames = 4, seed = 1)
  cells$size[1:6] <- 8
  control <- hmt_control(ridge = 0)
  warnings <- list()
  choice <- withCallingHandlers(
    hmt_select(cells, K = 2:4, measurements = "size", control = control),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  failed <- Filter(function(w) inherits(w, "quillon_selection_failed"), warnings)
  expect_length(failed, 1L)
  expect_identical(failed[[1]]$K, 3:4)
  expect_match(conditionMessage(failed[[1]]),
               "left out of the choice, as training broke down: K = 3: training broke down")
  expect_true(any(vapply(warnings, inherits, logical(1), "quillon_selection_edge")))
  expect_identical(choice$best, 2L)
  expect_null(choice$fits[["3"]])
  expect_true(all(is.na(unlist(choice$table[2:3, -1]))))
  expect_output(print(choice), "<- chosen")
  expect_error(suppressWarnings(hmt_select(cells, K = 3:4, measurements = "size",
                                           control = control)),
               "training broke down for every number of states (K = 3:", fixed = TRUE)
})

test_that("each fit records its own call, so update refits it", {
  fit <- select_all$fits[["4"]]
  expect_identical(fit$call,
                   quote(hmt_fit(data = select_data, K = 4, seed = 2,
                                 measurements = c("size", "intensity"))))
  expect_identical(fit_content(update(fit)), fit_content(fit))
  tied <- update(fit, covariance = "tied")
  expect_identical(tied$covariance, "tied")
  # Discrete models take no covariance argument, and a selection passes none.
  symbols <- hmt_simulate(discrete_model(), n_trees = 6, generations = 2, frames = 5, seed = 4)
  discrete <- suppressWarnings(hmt_select(symbols, K = 2:3, type = "discrete",
                                          measurements = "symbol"))
  expect_identical(discrete$fits[["2"]]$type, "discrete")
  again <- suppressWarnings(update(discrete$fits[["3"]]))
  expect_identical(fit_content(again), fit_content(discrete$fits[["3"]]))
})

test_that("print marks the choice, and plot draws the criterion and returns it", {
  text <- capture.output(print(select_all))
  expect_match(text[1], "Number of hidden states chosen by BIC (lowest is best): K = 3",
               fixed = TRUE)
  chosen <- grep("<- chosen", text)
  expect_length(chosen, 1L)
  expect_match(text[chosen], "^ *3 ")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  drawn <- withVisible(plot(select_all))
  aic <- plot(select_all, criterion = "AIC", main = "AIC")
  grDevices::dev.off()
  unlink(file)
  expect_false(drawn$visible)
  expect_identical(drawn$value, data.frame(K = 2:4, BIC = select_all$table$BIC,
                                           chosen = c(FALSE, TRUE, FALSE)))
  expect_identical(names(aic), c("K", "AIC", "chosen"))
  expect_identical(aic$K[aic$chosen], select_all$table$K[which.min(select_all$table$AIC)])
})

test_that("bad arguments are clear errors", {
  small <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 3, seed = 1)
  cases <- list(
    list(args = list(K = 3), error = "'K' must hold at least two numbers of states"),
    list(args = list(K = c(3, 3)), error = "'K' must hold at least two numbers of states"),
    list(args = list(K = 1:3), error = "'K' must be whole numbers of at least 2"),
    list(args = list(K = c(2, NA)), error = "'K' must be whole numbers of at least 2"),
    list(args = list(K = c(2, 2.5)), error = "'K' must be whole numbers of at least 2"),
    list(args = list(K = "2:3"), error = "'K' must be whole numbers of at least 2"),
    list(args = list(K = c(2, 30)), error = "'K' goes up to 30 states, more than the number"),
    list(args = list(K = 2:3, criterion = "DIC"), error = "'criterion' must be \"BIC\" or"),
    list(args = list(K = 2:3, criterion = c("AIC", "BIC")), error = "'criterion' must be"),
    list(args = list(K = 2:3, division = "random"), error = "'division' must be"),
    list(args = list(K = 2:3, n_starts = 2), error = "unused argument (n_starts = 2)")
  )
  for (case in cases) {
    expect_error(do.call(hmt_select, c(list(small, measurements = "size"), case$args)),
                 case$error, fixed = TRUE)
  }
  expect_error(plot(select_all, criterion = "BIC2"), "'criterion' must be")
  expect_error(print(select_all, width = 3), "unknown argument: 'width'")
  expect_error(as.data.frame(select_all, check = TRUE), "unknown argument: 'check'")
})
