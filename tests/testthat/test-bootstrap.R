# At most two threads, as in every test.
local_threads(min(hmt_threads(), 2))

boot_data <- hmt_simulate(two_state_model(), n_trees = 4, generations = 2, frames = 4, seed = 1)
boot_fit <- suppressWarnings(hmt_fit(boot_data, K = 2, measurements = "size"))

# The model with state j being state perm[j] of `model`, written out entry by entry.
relabelled <- function(model, perm) {
  K <- model$K
  div <- matrix(0, K, K * K)
  for (i in 1:K) for (a in 1:K) for (b in 1:K) {
    div[i, (a - 1) * K + b] <- model$trans_div[perm[i], (perm[a] - 1) * K + perm[b]]
  }
  args <- list(init = model$init[perm], trans_seq = model$trans_seq[perm, perm],
               trans_div = div)
  if (model$type == "gaussian") {
    args$mu <- model$mu[perm, , drop = FALSE]
    args$sigma <- model$sigma[, , perm, drop = FALSE]
  } else {
    args$emission <- model$emission[perm, , drop = FALSE]
  }
  do.call(hmt_model, args)
}

test_that("the Hungarian assignment has the least cost of all permutations", {
  set.seed(41)
  for (K in 1:6) {
    perms <- all_permutations(K)
    for (rep in 1:15) {
      # Whole numbers make ties, which any optimal assignment may break either way.
      cost <- matrix(if (rep %% 3 == 0) sample(0:3, K * K, TRUE) else stats::rexp(K * K), K)
      best <- min(apply(perms, 1, function(p) sum(cost[cbind(1:K, p)])))
      column <- quillon:::hungarian(cost)
      expect_identical(sort(column), seq_len(K))
      expect_equal(sum(cost[cbind(1:K, column)]), best, tolerance = 1e-12)
    }
  }
})

test_that("the free parameters are as many as the degrees of freedom, named and read in place", {
  gaussian <- hmt_simulate(three_state_model(), n_trees = 2, generations = 2, frames = 4,
                           seed = 2)
  symbols <- hmt_simulate(discrete_model(), n_trees = 3, generations = 2, frames = 4, seed = 3)
  cases <- expand.grid(division = c("ordered", "exchangeable", "independent"),
                       covariance = c("full", "diagonal", "tied", NA),
                       stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    division <- cases$division[r]
    covariance <- cases$covariance[r]
    fit <- suppressWarnings(if (is.na(covariance)) {
      hmt_fit(symbols, K = 2, type = "discrete", division = division, measurements = "symbol",
              control = hmt_control(max_iter = 3))
    } else {
      hmt_fit(gaussian, K = 3, division = division, covariance = covariance,
              measurements = c("size", "intensity"), control = hmt_control(max_iter = 3))
    })
    p <- quillon:::fit_parameters(fit)
    info <- paste(division, covariance)
    expect_length(p, fit$df)
    expect_identical(anyDuplicated(names(p)), 0L, info = info)
    m <- fit$model
    expect_equal(p[["init[2]"]], m$init[[2]], info = info)
    expect_false(any(c("init[1]", "trans_seq[2,1]") %in% names(p)), info = info)
    expect_equal(p[["trans_seq[2,2]"]], m$trans_seq[2, 2], info = info)
    if (division == "independent") {
      # The first daughter's state 2, whatever the second's.
      expect_equal(p[["daughter[1,2]"]], sum(m$trans_div[1, m$K + seq_len(m$K)]), info = info)
    } else {
      expect_equal(p[["trans_div[2,(1,2)]"]], m$trans_div[2, "1:2"], info = info)
      expect_identical("trans_div[2,(2,1)]" %in% names(p), division == "ordered", info = info)
    }
    if (is.na(covariance)) {
      expect_equal(p[["emission[2,3]"]], m$emission[2, 3], info = info)
      next
    }
    expect_equal(p[["mu[3,intensity]"]], m$mu[3, "intensity"], info = info)
    if (covariance == "tied") {
      expect_equal(p[["sigma[size,intensity]"]], m$sigma[1, 2, 1], info = info)
    } else {
      expect_equal(p[["sigma[2,intensity,intensity]"]], m$sigma[2, 2, 2], info = info)
      expect_identical("sigma[2,size,intensity]" %in% names(p), covariance == "full",
                       info = info)
    }
  }
})

test_that("states of a refit are matched to the fit's, whatever their numbering", {
  fit_3 <- three_state_model()
  symbols <- discrete_model()
  for (model in list(fit_3, symbols)) {
    reference <- quillon:::free_parameters(model, "ordered", "full")
    scale <- if (model$type == "gaussian") c(2, 3) else 1
    for (perm in split(all_permutations(model$K), seq_len(factorial(model$K)))) {
      shuffled <- relabelled(model, perm)
      back <- quillon:::align_states(model, shuffled, scale)
      expect_identical(back, order(perm))
      expect_equal(quillon:::free_parameters(shuffled, "ordered", "full", back), reference)
    }
  }
})

test_that("draws on the fit's trees keep every tree and parent and follow the model", {
  model <- two_state_model()
  shape <- hmt_simulate(model, n_trees = 80, generations = 4, frames = 4, seed = 4)
  lineage <- hmt_lineage(shape, measurements = "size")
  # Two values removed by hand: a draw leaves them missing.
  holes <- unclass(lineage)
  holes$trees[[1]]$obs[c(2, 5), 1] <- NA
  holes <- structure(holes, class = class(lineage))
  set.seed(5)
  drawn <- quillon:::simulate_on_shapes(quillon:::shape_plan(model, holes))
  new <- unclass(drawn$lineage)
  old <- unclass(lineage)
  expect_identical(new$tree_ids, old$tree_ids)
  expect_identical(lapply(new$trees, `[[`, "nodes"), lapply(old$trees, `[[`, "nodes"))
  expect_identical(lapply(new$trees, `[[`, "parent"), lapply(old$trees, `[[`, "parent"))
  expect_identical(which(is.na(new$trees[[1]]$obs)), c(2L, 5L))
  expect_false(anyNA(unlist(lapply(new$trees[-1], `[[`, "obs"))))

  # Transition frequencies of the drawn states, counted over the forest.
  state <- drawn$state
  n <- vapply(old$trees, function(t) length(t$nodes), 0L)
  start <- cumsum(c(0L, n[-length(n)]))
  parent <- unlist(Map(function(t, s) ifelse(t$parent == 0L, 0L, t$parent + s), old$trees,
                       start))
  children <- tabulate(parent, length(parent))
  steps <- which(parent > 0L & children[pmax(parent, 1L)] == 1L)
  seq_freq <- prop.table(table(factor(state[parent[steps]], 1:2), factor(state[steps], 1:2)),
                         1)
  expect_lt(max(abs(seq_freq - model$trans_seq)), 0.03)
  first <- which(parent > 0L & children[pmax(parent, 1L)] == 2L & !duplicated(parent))
  second <- vapply(first, function(u) max(which(parent == parent[u])), 0L)
  pair <- factor((state[first] - 1L) * 2L + state[second], 1:4)
  div_freq <- prop.table(table(factor(state[parent[first]], 1:2), pair), 1)
  expect_lt(max(abs(div_freq - model$trans_div)), 0.07)
  x <- unlist(lapply(new$trees, `[[`, "obs"))
  expect_lt(max(abs(tapply(x, state, mean, na.rm = TRUE) - model$mu[, 1])), 0.06)
  expect_lt(max(abs(tapply(x, state, stats::var, na.rm = TRUE) - model$sigma[1, 1, ])), 0.1)
})

test_that("intervals are the percentiles of the draws, and vcov their covariance", {
  set.seed(6)
  before <- stats::runif(1)
  set.seed(6)
  ci <- confint(boot_fit, level = 0.9, B = 20, seed = 7)
  expect_identical(stats::runif(1), before)
  boot <- attr(ci, "draws")
  expect_s3_class(boot, "hmt_bootstrap")
  expect_identical(attr(ci, "failed"), 0L)
  expect_identical(dim(boot$draws), c(20L, boot_fit$df))
  expect_identical(rownames(ci), names(quillon:::fit_parameters(boot_fit)))
  expect_identical(colnames(ci), c("5 %", "95 %"))
  by_hand <- t(apply(boot$draws, 2, stats::quantile, c(0.05, 0.95)))
  expect_equal(unname(ci[, ]), unname(by_hand))
  expect_true(all(ci[, 1] <= ci[, 2]))
  # The estimates lie within the spread of the draws.
  inside <- boot$estimate >= apply(boot$draws, 2, min) - 1e-8 &
    boot$estimate <= apply(boot$draws, 2, max) + 1e-8
  expect_gt(mean(inside), 0.8)
  expect_equal(vcov(boot_fit, draws = boot), stats::cov(boot$draws))
  expect_identical(dimnames(vcov(boot_fit, draws = boot)), list(rownames(ci), rownames(ci)))

  # The same seed gives the same draws, another seed others.
  expect_identical(confint(boot_fit, level = 0.9, B = 20, seed = 7), ci)
  expect_identical(vcov(boot_fit, B = 20, seed = 7), vcov(boot_fit, draws = boot))
  expect_false(identical(hmt_bootstrap(boot_fit, B = 20, seed = 8)$draws, boot$draws))
  # Draws are reused for another level or other parameters.
  wide <- confint(boot_fit, level = 0.99, draws = boot)
  expect_identical(colnames(wide), c("0.5 %", "99.5 %"))
  expect_true(all(wide[, 1] <= ci[, 1] & wide[, 2] >= ci[, 2]))
  cases <- list(list(parm = "mu", rows = c("mu[1,size]", "mu[2,size]")),
                list(parm = c("sigma[2,size,size]", "init"),
                     rows = c("sigma[2,size,size]", "init[2]")),
                list(parm = c(1, 3), rows = rownames(ci)[c(1, 3)]))
  for (case in cases) {
    expect_identical(rownames(confint(boot_fit, case$parm, level = 0.9, draws = boot)),
                     case$rows)
  }
  expect_equal(confint(boot_fit, "mu", level = 0.9, draws = boot), ci[c(8, 9), ],
               ignore_attr = TRUE)
  expect_output(print(boot), "20 parametric bootstrap draws of 11 parameters")
  # The intervals print as a matrix, without the draws they hold.
  expect_true(is.matrix(ci))
  shown <- capture.output(print(ci))
  expect_identical(shown[length(shown)], "Percentile intervals of 20 parametric bootstrap draws")
  expect_length(grep("attr\\(", shown), 0L)
  expect_length(shown, nrow(ci) + 2L)
})

test_that("a fit to chains is bootstrapped on chains, its division probabilities NA", {
  chains <- hmt_simulate(two_state_model(), n_trees = 4, generations = 0, frames = 15, seed = 5)
  fit <- fit_small(chains, K = 2, measurements = "size")
  ci <- confint(fit, B = 10, seed = 3)
  boot <- attr(ci, "draws")
  unused <- grepl("^trans_div", rownames(ci))
  expect_identical(is.na(ci), cbind(unused, unused), ignore_attr = TRUE)
  expect_true(all(ci[!unused, 1] <= ci[!unused, 2]))
  expect_identical(colSums(is.na(boot$draws)) > 0, unused, ignore_attr = TRUE)
  expect_output(print(boot), sprintf("10 parametric bootstrap draws of %d parameters", fit$df))
  v <- vcov(fit, draws = boot)
  expect_identical(is.na(v), outer(unused, unused, `|`), ignore_attr = TRUE)
  tidied <- tidy(fit, conf.int = TRUE, draws = boot)
  expect_identical(is.na(tidied$conf.low), unused)
})

test_that("refits that break down are dropped and counted; too few left is an error", {
  calls <- 0L
  flaky <- function(fit, lineages) {
    refits <- quillon:::bootstrap_refits(fit, lineages)
    for (i in seq_along(refits)) {
      calls <<- calls + 1L
      if (calls %% 3L == 0L) {
        refits[[i]] <- simpleError("training broke down: state 2 lost all its weight")
      }
    }
    refits
  }
  w <- expect_warning(boot <- quillon:::run_bootstrap(boot_fit, 9L, 1, refit = flaky),
                      class = "quillon_bootstrap_failed")
  expect_identical(w$failed, 3L)
  expect_match(conditionMessage(w), "3 of 9 bootstrap refits broke down and were dropped")
  expect_identical(nrow(boot$draws), 6L)
  expect_identical(boot$failed, 3L)
  expect_false(anyNA(boot$draws))
  expect_output(print(boot), "3 of 9 refits broke down")
  broken <- function(fit, lineages) lapply(lineages, function(l) simpleError("training broke down"))
  expect_error(quillon:::run_bootstrap(boot_fit, 5L, 1, refit = broken),
               "only 0 of 5 bootstrap refits succeeded")
  # Refits stopped by max_iter are kept and counted.
  short <- suppressWarnings(hmt_fit(boot_data, K = 2, measurements = "size",
                                    control = hmt_control(max_iter = 2, tol = 0)))
  stopped <- hmt_bootstrap(short, B = 4, seed = 1)
  expect_identical(stopped[c("failed", "not_converged")], list(failed = 0L, not_converged = 4L))
})

# The bootstrap as a loop of hmt_fit() refits, one simulated lineage after the other.
sequential_bootstrap <- function(fit, B, seed) {
  control <- fit$control
  control$n_starts <- 1L
  control$keep <- 1L
  refits <- withr::with_seed(seed, lapply(seq_len(B), function(b) {
    lineage <- quillon:::simulate_on_shapes(quillon:::shape_plan(fit$model, fit$lineage))$lineage
    args <- list(lineage, start = fit$model, division = fit$division, control = control)
    if (fit$type == "gaussian") args$covariance <- fit$covariance
    suppressWarnings(do.call(hmt_fit, args))
  }))
  scale <- quillon:::state_match_scale(fit)
  draws <- t(vapply(refits, function(refit) {
    perm <- quillon:::align_states(fit$model, refit$model, scale)
    quillon:::free_parameters(refit$model, fit$division, fit$covariance, perm)
  }, numeric(fit$df)))
  list(draws = draws, not_converged = sum(!vapply(refits, `[[`, logical(1), "converged")))
}

test_that("the refits run side by side and give the draws of refits one by one, on any thread count", {
  old <- hmt_threads()
  withr::defer(hmt_threads(old))
  symbols <- hmt_simulate(discrete_model(), n_trees = 4, generations = 2, frames = 5, seed = 12)
  gaps <- hmt_simulate(three_state_model(), n_trees = 3, generations = 2, frames = 4, seed = 13)
  gaps$size[c(2, 9, 17)] <- NA
  gaps$intensity[c(5, 9)] <- NA
  fits <- suppressWarnings(list(
    gaussian = boot_fit,
    discrete = hmt_fit(symbols, K = 2, type = "discrete", measurements = "symbol"),
    gaps = hmt_fit(gaps, K = 3, measurements = c("size", "intensity"), covariance = "tied",
                   division = "independent", seed = 1),
    max_iter = hmt_fit(boot_data, K = 2, measurements = "size",
                       control = hmt_control(max_iter = 3, tol = 0))
  ))
  # Ten draws are two native calls on one thread and one on two.
  for (name in names(fits)) {
    reference <- sequential_bootstrap(fits[[name]], 10L, seed = 14)
    for (threads in 1:2) {
      hmt_threads(threads)
      boot <- hmt_bootstrap(fits[[name]], B = 10, seed = 14)
      info <- sprintf("%s, %d threads", name, threads)
      expect_identical(boot$draws, reference$draws, info = info)
      expect_identical(boot$not_converged, reference$not_converged, info = info)
      expect_identical(boot$failed, 0L, info = info)
    }
  }
  expect_identical(reference$not_converged, 10L)
})

test_that("a refit that breaks down is dropped for the reason hmt_fit() gives", {
  # State 2 cannot be reached, so every draw, and every refit, leaves it without weight.
  stuck <- boot_fit
  m <- stuck$model
  stuck$model <- hmt_model(init = c(1, 0), trans_seq = matrix(c(1, 0, 0.5, 0.5), 2, byrow = TRUE),
                           trans_div = rbind(c(1, 0, 0, 0), m$trans_div[2, ]), mu = m$mu,
                           sigma = m$sigma)
  shapes <- quillon:::shape_plan(stuck$model, stuck$lineage)
  lineage <- withr::with_seed(3, quillon:::simulate_on_shapes(shapes))$lineage
  why <- tryCatch(hmt_fit(lineage, start = stuck$model, control = hmt_control(n_starts = 1)),
                  error = conditionMessage)
  expect_match(why, "^training broke down: state 2 lost its posterior weight")
  expect_error(hmt_bootstrap(stuck, B = 3, seed = 3),
               paste("only 0 of 3 bootstrap refits succeeded, too few for intervals; the first",
                     "failure:", why), fixed = TRUE)
})

test_that("discrete fits are bootstrapped on their symbols", {
  symbols <- hmt_simulate(discrete_model(), n_trees = 4, generations = 2, frames = 5, seed = 9)
  symbols$symbol <- factor(c("lo", "mid", "hi")[symbols$symbol], c("lo", "mid", "hi"))
  fit <- suppressWarnings(hmt_fit(symbols, K = 2, type = "discrete", measurements = "symbol"))
  ci <- confint(fit, "emission", B = 10, seed = 1)
  expect_identical(rownames(ci), c("emission[1,mid]", "emission[1,hi]", "emission[2,mid]",
                                   "emission[2,hi]"))
  expect_true(all(ci >= 0 & ci <= 1))
})

test_that("a bootstrap that takes a while shows its progress", {
  old <- options(cli.progress_show_after = 0)
  on.exit(options(old))
  # Off a terminal cli draws at most one update every few seconds, so a bar shown just before
  # would hide this one's single update; ticks held on let it draw whatever came before.
  shown <- capture_messages(cli:::cli_with_ticks(hmt_bootstrap(boot_fit, B = 3, seed = 1)))
  expect_match(shown, "bootstrap refit [0-9]+/3", all = FALSE)
})

test_that("bad arguments are clear errors", {
  boot <- hmt_bootstrap(boot_fit, B = 3, seed = 1)
  other <- suppressWarnings(hmt_fit(boot_data, K = 2, measurements = "size",
                                    division = "ordered"))
  cases <- list(
    list(quote(confint(boot_fit, level = 1)), "'level' must be a single number between 0 and 1"),
    list(quote(confint(boot_fit, level = c(0.5, 0.9))), "'level' must be a single number"),
    list(quote(confint(boot_fit, B = 1)), "'B' must be a whole number of at least 2"),
    list(quote(confint(boot_fit, B = 2.5)), "'B' must be a whole number of at least 2"),
    list(quote(confint(boot_fit, seed = "a")), "'seed' must be a single finite number"),
    list(quote(confint(boot_fit, "nu", draws = boot)), "'parm' names 'nu', which is not a"),
    list(quote(confint(boot_fit, 12, draws = boot)), "'parm' as numbers must be positions"),
    list(quote(confint(boot_fit, NA, draws = boot)), "'parm' must be parameter names"),
    list(quote(confint(boot_fit, draws = boot, B = 10)), "give either 'draws' or 'B' and 'seed'"),
    list(quote(confint(boot_fit, draws = list())), "'draws' must be an hmt_bootstrap"),
    list(quote(confint(other, draws = boot)), "'draws' were not made from this fit"),
    list(quote(confint(boot_fit, B = 5, sed = 1)), "unknown argument: 'sed'"),
    list(quote(vcov(boot_fit, draws = boot, levels = 2)), "unknown argument: 'levels'"),
    list(quote(hmt_bootstrap(boot_fit$model)), "'fit' must be an hmt_fit"),
    list(quote(hmt_bootstrap(boot_fit, B = NA)), "'B' must be a whole number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
