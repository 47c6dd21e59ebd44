# hmt_fit(fixed = ): parameters held at given values. A model held whole is not moved and its
# log-likelihood is the posterior pass's of that model; single entries keep their values in every
# start while the free entries of their rows take the rest; fixed parameters leave the degrees
# of freedom; malformed values are refused by name, as are malformed masks at the entry point.

fixed_gaussian <- function() {
  hmt_simulate(two_state_model(), n_trees = 6, generations = 3, frames = 4, seed = 3)
}

held_whole <- function(m, emission) {
  c(list(init = m$init, trans_seq = m$trans_seq, trans_div = m$trans_div), emission)
}

test_that("a model held whole does not move and scores its own log-likelihood", {
  g <- two_state_model()
  d <- discrete_model()
  mixed <- hmt_model(g$init, g$trans_seq, g$trans_div, family = c(foci = "poisson"),
                     par = list(foci = list(lambda = c(1, 6))))
  grouped <- fixed_gaussian()
  grouped$cond <- ifelse(grouped$tree %% 2 == 0, "a", "b")
  # model, data, further arguments of hmt_fit()
  cases <- list(
    list(g, fixed_gaussian(),
         list(measurements = "size", division = "ordered",
              fixed = held_whole(g, list(mu = g$mu, sigma = g$sigma)))),
    list(d, hmt_simulate(d, n_trees = 6, generations = 3, frames = 4, seed = 4),
         list(type = "discrete", measurements = "symbol",
              fixed = held_whole(d, list(emission = unname(d$emission))))),
    list(mixed, hmt_simulate(mixed, n_trees = 6, generations = 3, frames = 4, seed = 5),
         list(family = c(foci = "poisson"), division = "ordered", start = mixed,
              fixed = held_whole(mixed, list(emission = TRUE)))),
    list(g, grouped,
         list(measurements = "size", division = "ordered", group = "cond",
              shared = character(0), fixed = held_whole(g, list(mu = g$mu, sigma = g$sigma)))))
  for (case in cases) {
    model <- case[[1]]
    fit <- do.call(hmt_fit, c(list(case[[2]], K = 2, control = hmt_control(n_starts = 3),
                                   seed = 1), case[[3]]))
    expected <- sum(attr(hmt_posterior(model, case[[2]], measurements = case[[3]]$measurements),
                         "loglik"))
    expect_equal(fit$loglik, rep(expected, 2), tolerance = 1e-12)
    expect_true(fit$converged)
    expect_identical(fit$df, 0L)
    models <- if (is.null(case[[3]]$group)) list(fit$model) else unclass(fit$model)
    for (m in models) expect_equal(m, model, tolerance = 1e-15)
  }
})

test_that("fixed entries keep their values in every start and their rows' free ones the rest", {
  data <- fixed_gaussian()
  fixed <- list("init[1]" = 0.25, "trans_seq[1,2]" = 0.05, "trans_div[2,(1,1)]" = 0,
                "trans_div[2,(2,1)]" = 0.1)
  fit <- hmt_fit(data, K = 2, measurements = "size", division = "ordered", fixed = fixed,
                 control = hmt_control(n_starts = 4, short_iter = 3), seed = 2)
  m <- fit$model
  expect_identical(unname(c(m$init[1], m$trans_seq[1, 2], m$trans_div[2, c(1, 3)])),
                   c(0.25, 0.05, 0, 0.1))
  expect_equal(unname(rowSums(m$trans_div)), c(1, 1), tolerance = 1e-12)
  expect_gt(min(m$trans_div[2, c(2, 4)]), 0)
  terms <- names(coef(fit))
  expect_identical(terms[quillon:::fixed_terms(fit, terms)],
                   c("init[2]", "trans_seq[1,2]", "trans_div[2,(2,1)]"))
  expect_identical(quillon:::fixed_lines(fit),
                   paste("fixed, not estimated: init[1], trans_seq[1,2], trans_div[2,(1,1)],",
                         "trans_div[2,(2,1)]"))
  expect_identical(tidy(fit)$fixed, quillon:::fixed_terms(fit, terms))
  expect_output(print(fit), "fixed, not estimated: init\\[1\\]")
  # Bootstrap refits hold them too.
  boot <- suppressWarnings(hmt_bootstrap(fit, B = 4, seed = 1))
  expect_identical(unname(boot$draws[, "trans_seq[1,2]"]), rep(0.05, nrow(boot$draws)))
})

test_that("fixed parameters do not count among the degrees of freedom", {
  data <- fixed_gaussian()
  data$cond <- ifelse(data$tree %% 2 == 0, "a", "b")
  g <- two_state_model()
  symmetric <- matrix(c(0.6, 0.15, 0.15, 0.1, 0.1, 0.2, 0.2, 0.5), 2, byrow = TRUE)
  q <- c(0.7, 0.3)
  product <- rbind(as.vector(t(outer(q, q))), as.vector(t(outer(rev(q), rev(q)))))
  # Without fixed parameters, K = 2 and one Gaussian measurement: init 1, trans_seq 2, emission
  # 4, trans_div 4 (exchangeable), 6 (ordered) or 2 (independent).
  cases <- list(
    list(list(), "exchangeable", 11L),
    list(list("init[2]" = 0.3), "exchangeable", 10L),
    list(list("trans_seq[1,1]" = 0.9), "ordered", 12L),
    list(list("trans_div[1,(1,2)]" = 0.1, "trans_div[2,(1,1)]" = 0.2,
              "trans_div[2,(2,2)]" = 0.5), "ordered", 10L),
    list(list("trans_div[1,(1,1)]" = 0.1, "trans_div[1,(1,2)]" = 0.2,
              "trans_div[1,(2,1)]" = 0.3), "ordered", 10L),
    list(list(trans_div = symmetric), "exchangeable", 7L),
    list(list(trans_div = product), "independent", 7L),
    list(list(mu = g$mu, sigma = g$sigma), "exchangeable", 7L),
    list(list(emission = TRUE, trans_seq = g$trans_seq), "ordered", 7L),
    list(list(trans_seq = g$trans_seq), "exchangeable", 14L, "cond"))
  for (case in cases) {
    group <- if (length(case) > 3L) case[[4]]
    fit <- hmt_fit(data, K = 2, measurements = "size", division = case[[2]], fixed = case[[1]],
                   start = if (isTRUE(case[[1]]$emission)) g, group = group,
                   control = hmt_control(max_iter = 0), seed = 1)
    expect_identical(fit$df, case[[3]], label = deparse(names(case[[1]])))
    expect_identical(attr(logLik(fit), "df"), case[[3]])
  }
})

test_that("malformed fixed values are refused by name", {
  data <- fixed_gaussian()
  g <- two_state_model()
  flat <- g$trans_div
  flat[1, ] <- c(0.7, 0.2, 0.05, 0.05)
  counts <- data
  counts$foci <- stats::rpois(nrow(counts), 2)
  zero <- g
  zero$trans_seq[1, ] <- c(1, 0)
  # fixed, arguments, the error's text
  cases <- list(
    list(list(0.5), list(), "'fixed' must be a named list"),
    list(list(foo = 1), list(), "'fixed' names 'foo', which is neither a block"),
    list(list("trans_seq[1,3]" = 0.1), list(), "names a state the model does not have"),
    list(list("trans_seq[1,2]" = 1.5), list(), "'trans_seq[1,2]' must be a probability"),
    list(list("init[1]" = 0.2, "init[1]" = 0.3), list(), "'fixed' names 'init[1]' twice"),
    list(list("trans_seq[1,1]" = 0.7, "trans_seq[1,2]" = 0.6), list(),
         "every entry of trans_seq row 1 is fixed, and they sum to 1.3, not 1"),
    list(list("trans_div[1,(1,1)]" = 0.7, "trans_div[1,(1,2)]" = 0.6),
         list(division = "ordered"), "entries of trans_div row 1 sum to 1.3, more than 1"),
    list(list(trans_seq = diag(3)), list(), "'fixed$trans_seq' must be 2 x 2"),
    list(list(init = c(0.5, 0.6)), list(), "'fixed$init' sums to 1.1"),
    list(list(trans_seq = g$trans_seq, "trans_seq[1,2]" = 0), list(),
         "gives 'trans_seq' whole and its entry 'trans_seq[1,2]' too"),
    list(list("trans_div[1,(1,2)]" = 0.1), list(),
         "single entries of trans_div are fixed only with division = \"ordered\""),
    list(list("trans_div[1,(1,2)]" = 0.1), list(division = "independent"),
         "the \"independent\" division ties them together"),
    list(list(trans_div = flat), list(), "'fixed$trans_div' row 1 is not of the \"exchangeable\""),
    list(list(trans_div = g$trans_div), list(division = "independent"),
         "row 1 is not of the \"independent\" form"),
    list(list(mu = g$mu), list(), "give 'mu' and 'sigma' together"),
    list(list(mu = g$mu, sigma = c(1, 2)), list(covariance = "tied"),
         "the covariances in 'fixed$sigma' are not the same for every state"),
    list(list(mu = g$mu, sigma = c(1, -1)), list(), "'mu' and 'sigma' are no emissions"),
    list(list(mu = matrix(0, 2, 1, dimnames = list(NULL, "area")), sigma = c(1, 1)), list(),
         "'fixed': the emissions do not fit the data"),
    list(list(emission = TRUE), list(), "no 'start' is given"),
    list(list(emission = "yes"), list(), "'fixed$emission' must be TRUE"),
    list(list(mu = g$mu, sigma = g$sigma), list(data = counts, family = c(foci = "poisson")),
         "names 'mu': a mixed model's emissions are fixed whole"),
    list(list("trans_seq[1,1]" = 0.5), list(start = zero),
         "leaves trans_seq row 1 a mass of 0.5 for entries that start 1 sets to 0"))
  for (case in cases) {
    args <- utils::modifyList(list(data = data, K = 2, measurements = "size",
                                   control = hmt_control(max_iter = 0)), case[[2]])
    args$fixed <- case[[1]]
    expect_error(do.call(hmt_fit, args), case[[3]], fixed = TRUE)
  }
})

test_that("malformed masks of control$fixed are refused with their path", {
  parents <- em_shapes$mixed_forest
  trees <- em_trees(parents, em_random_obs(parents))
  start <- em_start(2)
  partial <- matrix(c(TRUE, FALSE), 2, 4, byrow = TRUE)
  whole <- matrix(c(TRUE, FALSE), 2, 4)
  with_fixed <- function(fixed, division = "exchangeable") {
    c(em_control(division = division), list(fixed = fixed))
  }
  # control, the error's text
  cases <- list(
    list(with_fixed(TRUE), "control$fixed: must be a named list"),
    list(with_fixed(list(seq = TRUE)), "control$fixed[[1]]: has an unknown name"),
    list(with_fixed(list(init = c(TRUE, NA))), "control$fixed$init: must not hold NA"),
    list(with_fixed(list(init = 1:2)), "control$fixed$init: must be 2 logical values"),
    list(with_fixed(list(trans_seq = rep(TRUE, 4))), "control$fixed$trans_seq: must be a 2 x 2"),
    list(with_fixed(list(trans_div = partial)),
         "control$fixed$trans_div: row 1 must be all TRUE or all FALSE"),
    list(with_fixed(list(emission = NA)), "control$fixed$emission: must be TRUE or FALSE"))
  for (case in cases) {
    expect_error(.Call("quillon_fit", list(start), trees, case[[1]], PACKAGE = "quillon"),
                 paste("quillon_fit:", case[[2]]), fixed = TRUE)
  }
  # Single entries of the ordered form, and whole rows of the tied ones, pass and keep their
  # values.
  for (case in list(list("ordered", partial), list("exchangeable", whole))) {
    mask <- case[[2]]
    fit <- .Call("quillon_fit", list(start), trees, with_fixed(list(trans_div = mask), case[[1]]),
                 PACKAGE = "quillon")[[1]]
    expect_identical(fit$status, "ok")
    expect_identical(fit$model$trans_div[mask], start$trans_div[mask])
    expect_false(identical(fit$model$trans_div[!mask], start$trans_div[!mask]))
  }
})
