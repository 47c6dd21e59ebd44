# The bootstrap, simulate() and hmt_lrt() of fits to groups.

local_threads(min(hmt_threads(), 2))

conditions <- two_conditions()
one_start <- hmt_control(n_starts = 1)
fit_conditions <- function(data = conditions$both, ...) {
  hmt_fit(data, K = 2, measurements = "x1", seed = 1, control = one_start, ...)
}

test_that("groups that share every block are bootstrapped, simulated and tested as the pooled fit", {
  pooled <- fit_conditions()
  all_shared <- fit_conditions(group = "cond", shared = c("emission", "init", "sequential",
                                                          "division"))
  # Every node reads its group's rows, which are the pooled model's: the same uniforms give the
  # same draws, and the refits the same estimates.
  expect_identical(hmt_bootstrap(all_shared, B = 12, seed = 3)$draws,
                   hmt_bootstrap(pooled, B = 12, seed = 3)$draws)
  drawn <- simulate(all_shared, seed = 4)[[1]]
  expect_identical(drawn$cond, ifelse(drawn$tree > 100, "EGF", "PBS"))
  expect_identical(drawn[names(drawn) != "cond"], simulate(pooled, seed = 4)[[1]])
  own <- fit_conditions(group = "cond")
  expect_equal(hmt_lrt(all_shared, own, B = 8, seed = 5)$draws,
               hmt_lrt(pooled, own, B = 8, seed = 5)$draws, tolerance = 1e-8)
})

test_that("the draws of a fit to groups are its coefficients, every group's its own", {
  for (shared in list("emission", character(0))) {
    fit <- fit_conditions(group = "cond", shared = shared)
    boot <- hmt_bootstrap(fit, B = 30, seed = 1)
    info <- paste(shared, collapse = "+")
    expect_identical(colnames(boot$draws), names(coef(fit)), info = info)
    expect_identical(boot$failed, 0L, info = info)
    # Loose, but groups or states mixed up would move a mean far from its estimate: the
    # sticky PBS keeps a state (trans_seq[1,2] near 0.05) far longer than EGF (near 0.3).
    spread <- apply(boot$draws, 2L, stats::sd)
    expect_true(all(abs(colMeans(boot$draws) - coef(fit)) <= spread), info = info)
    expect_lt(mean(boot$draws[, "PBS:trans_seq[1,2]"]), 0.1)
    expect_gt(mean(boot$draws[, "EGF:trans_seq[1,2]"]), 0.2)
  }
  ci <- confint(fit, level = 0.9, draws = boot)
  expect_identical(rownames(ci), names(coef(fit)))
  expect_equal(tidy(fit, conf.int = TRUE, conf.level = 0.9, draws = boot)$conf.low,
               unname(ci[, 1]))
  expect_identical(dimnames(vcov(fit, draws = boot)), list(names(coef(fit)), names(coef(fit))))
})

test_that("simulate() draws every tree from its group's model and keeps the group column", {
  # EGF's second state sits at 5, PBS's at 3; nothing is shared.
  b <- conditions$b
  b$x1 <- b$x1 + 2 * (b$state == 2)
  fit <- fit_conditions(rbind(conditions$a, b), group = "cond", shared = character(0))
  sims <- simulate(fit, nsim = 10, seed = 2)
  for (g in c("EGF", "PBS")) {
    model <- fit$model[[g]]
    mine <- do.call(rbind, lapply(seq_along(sims), function(i) {
      s <- sims[[i]]
      s$tree <- paste(i, s$tree)
      s[s$cond == g, ]
    }))
    expect_lt(max(abs(tapply(mine$x1, mine$state, mean) - model$mu[, 1])), 0.1)
    # Sequential steps: the only child of its parent.
    key <- paste(mine$tree, mine$node)
    up <- paste(mine$tree, mine$parent)
    only <- !is.na(mine$parent) & table(up)[up] == 1L
    steps <- table(factor(mine$state[match(up[only], key)], 1:2), factor(mine$state[only], 1:2))
    expect_lt(max(abs(prop.table(steps, 1) - model$trans_seq)), 0.03, label = g)
  }
  lineages <- c(PBS = hmt_lineage(conditions$a, measurements = "x1"),
                EGF = hmt_lineage(transform(conditions$b, tree = tree - 100),
                                  measurements = "x1"))
  by_name <- hmt_fit(lineages, K = 2, group = "group", seed = 1, control = one_start)
  for (original in list(fit, by_name)) {
    again <- fit_conditions(simulate(original, seed = 3)[[1]], group = original$group,
                            shared = original$shared)
    expect_identical(again$lineage$groups, original$lineage$groups)
    expect_identical(names(again$model), names(original$model))
  }
})
