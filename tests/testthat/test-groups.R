# Fits of several conditions in one model: groups of trees with shared or own parameters.

local_threads(1)

test_that("nothing shared is the separate fits, everything shared the pooled fit", {
  d <- two_conditions()
  fit <- function(data, ...) {
    hmt_fit(data, K = 2, measurements = "x1", seed = 1, control = hmt_control(n_starts = 1),
            ...)
  }
  separate <- fit(d$both, group = "cond", shared = character(0))
  by_group <- list(EGF = fit(d$b), PBS = fit(d$a))
  expect_equal(as.numeric(logLik(separate)),
               sum(vapply(by_group, function(f) as.numeric(logLik(f)), numeric(1))),
               tolerance = 1e-6)
  for (g in names(by_group)) {
    expect_equal(separate$model[[g]]$trans_seq, by_group[[g]]$model$trans_seq,
                 tolerance = 1e-5)
  }
  expect_identical(separate$df, by_group$EGF$df + by_group$PBS$df)

  pooled <- fit(d$both)
  all_shared <- fit(d$both, group = "cond",
                    shared = c("emission", "init", "sequential", "division"))
  expect_equal(as.numeric(logLik(all_shared)), as.numeric(logLik(pooled)), tolerance = 1e-10)
  expect_identical(all_shared$df, pooled$df)
  expect_equal(unname(coef(all_shared)), unname(coef(pooled)), tolerance = 1e-8)
})

test_that("a fit with its own transitions per group labels, counts and decodes by group", {
  d <- two_conditions()
  fit <- hmt_fit(d$both, K = 2, measurements = "x1", group = "cond", seed = 1)
  pooled <- hmt_fit(d$both, K = 2, measurements = "x1", seed = 1)
  # The emission is shared: 4 parameters once; init (1), sequential (2) and division (4 free
  # of an exchangeable pair table per state, 2 states) per group.
  expect_identical(fit$df, 4L + 2L * (1L + 2L + 4L))
  terms <- names(coef(fit))
  expect_true(all(c("EGF:trans_seq[1,2]", "PBS:trans_seq[1,2]", "mu[1,x1]") %in% terms))
  expect_false(any(grepl("^(EGF|PBS):mu", terms)))
  # The sticky condition keeps its states longer.
  expect_lt(coef(fit)[["PBS:trans_seq[1,2]"]], coef(fit)[["EGF:trans_seq[1,2]"]])
  table <- suppressWarnings(anova(pooled, fit))
  expect_identical(table$df_diff[2], fit$df - pooled$df)
  decoded <- hmt_decode(fit)
  expect_identical(decoded$group, ifelse(decoded$tree > 100, "EGF", "PBS"))
  expect_identical(augment(fit)$group, decoded$group)
  # New data of the same trees give the same states.
  expect_identical(hmt_decode(fit, data = d$both)$state, decoded$state)
  expect_output(print(summary(fit)), "Sequential transitions .*, group EGF")
  expect_output(print(fit), "groups \\('cond'\\): EGF, PBS; shared by all: emission")
})

test_that("groups come from a column constant within every tree, or from named lineages", {
  d <- two_conditions()
  broken <- d$both
  broken$cond[2] <- "EGF"
  expect_error(hmt_fit(broken, K = 2, measurements = "x1", group = "cond"),
               "'group': column 'cond' must be one value in every tree, but tree '1' holds")
  expect_error(hmt_fit(d$both, K = 2, measurements = "x1", group = "condition"),
               "'group': 'data' has no column 'condition'")
  expect_error(hmt_fit(d$both, K = 2, measurements = "x1", group = "cond", shared = "mu"),
               "'shared' must be some of")
  lineages <- c(PBS = hmt_lineage(d$a, measurements = "x1"),
                EGF = hmt_lineage(transform(d$b, tree = tree - 100), measurements = "x1"))
  from_names <- hmt_fit(lineages, K = 2, group = "group", seed = 1)
  from_column <- hmt_fit(d$both, K = 2, measurements = "x1", group = "cond", seed = 1)
  expect_equal(as.numeric(logLik(from_names)), as.numeric(logLik(from_column)),
               tolerance = 1e-8)
  # Data frames of several experiments by name, their tree ids overlapping.
  frames <- list(PBS = d$a, EGF = transform(d$b, tree = tree - 100))
  from_list <- hmt_fit(frames, K = 2, measurements = "x1", group = "group", seed = 1)
  expect_equal(as.numeric(logLik(from_list)), as.numeric(logLik(from_column)), tolerance = 1e-8)
  expect_setequal(unique(hmt_decode(from_list)$group), c("PBS", "EGF"))
  expect_error(hmt_fit(hmt_lineage(d$a, measurements = "x1"), K = 2, group = "group"),
               "the lineage has no groups")
})

test_that("each group's own transitions are recovered", {
  sticky <- function(p) {
    hmt_model(c(0.5, 0.5), matrix(c(1 - p, p, p, 1 - p), 2, byrow = TRUE),
              matrix(c(0.7, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
              mu = c(0, 3), sigma = c(1, 1))
  }
  truth <- c(A = 0.05, B = 0.3)
  data <- lapply(seq_along(truth), function(i) {
    hmt_simulate(sticky(truth[[i]]), n_trees = 20, generations = 3, frames = 6, seed = i)
  })
  fit <- hmt_fit(stats::setNames(data, names(truth)), K = 2, measurements = "x1",
                 group = "group", seed = 1, control = hmt_control(n_starts = 2))
  for (g in names(truth)) {
    # About 700 sequential steps per state and group: a standard error under 0.02.
    switch_rate <- fit$model[[g]]$trans_seq[cbind(1:2, 2:1)]
    expect_equal(switch_rate, rep(truth[[g]], 2), tolerance = 0.06 / truth[[g]], label = g)
  }
  expect_equal(unname(fit$model$A$mu[, 1]), c(0, 3), tolerance = 0.05)
})
