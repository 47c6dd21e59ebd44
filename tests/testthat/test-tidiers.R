# At most two threads, as in every test.
local_threads(min(hmt_threads(), 2))

tidy_data <- hmt_simulate(two_state_model(), n_trees = 4, generations = 2, frames = 4, seed = 1)
tidy_fit <- suppressWarnings(hmt_fit(tidy_data, K = 2, measurements = "size", seed = 1))

# The posterior probability columns of hmt_posterior(), in state order.
probability_columns <- function(post) {
  as.matrix(post[grep("^(p_)?[0-9]+$", names(post))])
}

# A fit without the call and the data, which hold the way it was made.
fit_content <- function(fit) fit[setdiff(names(fit), c("call", "lineage"))]

test_that("tidy lists every free parameter with its estimate, and the bootstrap intervals", {
  tidied <- tidy(tidy_fit)
  expect_identical(names(tidied), c("term", "estimate"))
  expect_identical(nrow(tidied), tidy_fit$df)
  m <- tidy_fit$model
  # Entries read straight from the model.
  expected <- c("init[2]" = m$init[[2]], "trans_seq[1,2]" = m$trans_seq[1, 2],
                "trans_seq[2,2]" = m$trans_seq[2, 2], "trans_div[1,(1,2)]" = m$trans_div[1, 2],
                "trans_div[1,(2,2)]" = m$trans_div[1, 4], "trans_div[2,(1,2)]" = m$trans_div[2, 2],
                "trans_div[2,(2,2)]" = m$trans_div[2, 4], "mu[1,size]" = m$mu[1, 1],
                "mu[2,size]" = m$mu[2, 1], "sigma[1,size,size]" = m$sigma[1, 1, 1],
                "sigma[2,size,size]" = m$sigma[1, 1, 2])
  expect_identical(tidied$term, names(expected))
  expect_equal(tidied$estimate, unname(expected))

  boot <- hmt_bootstrap(tidy_fit, B = 12, seed = 3)
  with_ci <- tidy(tidy_fit, conf.int = TRUE, conf.level = 0.8, draws = boot)
  expect_identical(names(with_ci), c("term", "estimate", "conf.low", "conf.high"))
  expect_equal(with_ci$conf.low, unname(apply(boot$draws, 2, stats::quantile, 0.1)))
  expect_equal(with_ci$conf.high, unname(apply(boot$draws, 2, stats::quantile, 0.9)))
  fresh <- tidy(tidy_fit, conf.int = TRUE, conf.level = 0.8, B = 12, seed = 3)
  expect_identical(fresh, with_ci)
})

test_that("glance gives one row of the fit's statistics", {
  g <- glance(tidy_fit)
  expect_identical(names(g), c("logLik", "AIC", "BIC", "df", "nobs", "K", "converged",
                               "iterations"))
  expect_identical(nrow(g), 1L)
  expect_identical(g$logLik, as.numeric(logLik(tidy_fit)))
  expect_identical(c(g$AIC, g$BIC), c(AIC(tidy_fit), BIC(tidy_fit)))
  expect_identical(c(g$df, g$nobs, g$K, g$iterations),
                   c(tidy_fit$df, nrow(tidy_data), 2L, tidy_fit$iterations))
  expect_identical(g$converged, tidy_fit$converged)
})

test_that("augment puts every node's decoded state and posteriors on the rows of the data", {
  set.seed(4)
  rows <- tidy_data[sample(nrow(tidy_data)), ]
  rows$note <- seq_len(nrow(rows))
  out <- augment(tidy_fit, rows)
  expect_identical(out[names(rows)], rows)
  expect_identical(names(out), c(names(rows), ".state", ".p_1", ".p_2"))
  decoded <- hmt_decode(tidy_fit)
  post <- hmt_posterior(tidy_fit)
  key <- function(d) paste(d$tree, d$node)
  expect_identical(out$.state, as.integer(decoded$state[match(key(rows), key(decoded))]))
  prob <- probability_columns(post)[match(key(rows), key(post)), ]
  expect_equal(unname(as.matrix(out[c(".p_1", ".p_2")])), unname(prob))
  # Without data: the fitted data, with the user's ids and columns.
  own <- augment(tidy_fit)
  expect_identical(nrow(own), nrow(tidy_data))
  expect_identical(own$.state[match(key(rows), key(own))], out$.state)

  # Other column names, and a data frame of one tree without a tree column.
  one <- tidy_data[tidy_data$tree == 2, c("node", "parent", "size")]
  names(one) <- c("cell", "mother", "size")
  fit_one <- suppressWarnings(hmt_fit(one, K = 2, node = "cell", parent = "mother",
                                      measurements = "size"))
  single <- augment(fit_one, one[rev(seq_len(nrow(one))), ])
  decoded_one <- hmt_decode(fit_one)
  expect_identical(single$.state, as.integer(decoded_one$state[match(rev(one$cell),
                                                                     decoded_one$node)]))
})

test_that("augment matches ids of every kind exactly, and decodes new data", {
  # Text ids, and numeric ids that differ only past the 15th digit.
  cells <- tidy_data
  cells$tree <- c("a", "b", "c", "d")[cells$tree]
  big <- 1e15 + 2 * cells$node
  cells$node <- big
  cells$parent <- 1e15 + 2 * tidy_data$parent
  set.seed(5)
  cells <- cells[sample(nrow(cells)), ]
  fit <- suppressWarnings(hmt_fit(cells, K = 2, measurements = "size", seed = 1))
  out <- augment(fit, cells)
  decoded <- hmt_decode(fit)
  post <- hmt_posterior(fit)
  key <- function(d) paste(d$tree, sprintf("%.0f", d$node))
  expect_identical(anyDuplicated(key(cells)), 0L)
  expect_identical(out$.state, as.integer(decoded$state[match(key(cells), key(decoded))]))
  expect_equal(unname(as.matrix(out[c(".p_1", ".p_2")])),
               unname(probability_columns(post)[match(key(cells), key(post)), ]))

  new <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 5, seed = 5)
  decoded <- augment(tidy_fit, newdata = new)
  expect_identical(decoded[names(new)], new)
  by_hand <- hmt_decode(tidy_fit, new)
  expect_identical(decoded$.state, as.integer(by_hand$state[match(paste(new$tree, new$node),
                                                                  paste(by_hand$tree,
                                                                        by_hand$node))]))
})

test_that("simulate draws new measurements on the fit's own trees", {
  set.seed(6)
  before <- stats::runif(1)
  set.seed(6)
  sims <- simulate(tidy_fit, nsim = 3, seed = 7)
  expect_identical(stats::runif(1), before)
  expect_identical(attr(sims, "seed"), structure(7, kind = as.list(RNGkind())))
  expect_length(sims, 3L)
  expect_identical(simulate(tidy_fit, nsim = 3, seed = 7), sims)
  original <- tidy_data[order(tidy_data$tree, tidy_data$node), c("tree", "node", "parent")]
  for (s in sims) {
    expect_identical(names(s), c("tree", "node", "parent", "size", "state"))
    ordered <- s[order(s$tree, s$node), c("tree", "node", "parent")]
    expect_identical(ordered, original, ignore_attr = "row.names")
    expect_true(all(s$state %in% 1:2))
  }
  expect_false(identical(sims[[1]]$size, sims[[2]]$size))
  # A measurement missing in the data is missing in the draws.
  gaps <- tidy_data
  gaps$size[c(2, 9, 30)] <- NA
  gap_fit <- suppressWarnings(hmt_fit(gaps, K = 2, measurements = "size"))
  drawn <- simulate(gap_fit, seed = 1)[[1]]
  at <- match(paste(gaps$tree, gaps$node), paste(drawn$tree, drawn$node))
  expect_identical(which(is.na(drawn$size[at])), c(2L, 9L, 30L))
  refit <- suppressWarnings(hmt_fit(sims[[1]], K = 2, measurements = "size"))
  expect_identical(refit$nobs, tidy_fit$nobs)

  # Symbols come back as the data held them: a factor of names, or whole numbers.
  symbols <- hmt_simulate(discrete_model(), n_trees = 3, generations = 2, frames = 4, seed = 8)
  named <- symbols
  named$symbol <- factor(c("a", "b", "c")[named$symbol], c("a", "b", "c"))
  for (data in list(symbols, named)) {
    fit <- suppressWarnings(hmt_fit(data, K = 2, type = "discrete", measurements = "symbol"))
    drawn <- simulate(fit, seed = 1)[[1]]
    expect_identical(class(drawn$symbol), class(data$symbol))
    if (is.factor(data$symbol)) expect_identical(levels(drawn$symbol), levels(data$symbol))
    expect_true(all(as.integer(drawn$symbol) %in% 1:3))
  }
})

test_that("update refits with changed arguments, in the caller's environment", {
  three <- suppressWarnings(update(tidy_fit, K = 3))
  expect_identical(fit_content(three),
                   fit_content(suppressWarnings(hmt_fit(tidy_data, K = 3, measurements = "size",
                                                        seed = 1))))
  ordered <- suppressWarnings(update(tidy_fit, division = "ordered"))
  expect_identical(ordered$division, "ordered")
  expect_identical(update(tidy_fit, seed = NULL, evaluate = FALSE),
                   quote(hmt_fit(data = tidy_data, K = 2, measurements = "size")))
  local_update <- function() {
    cells <- tidy_data[tidy_data$tree <= 2, ]
    fit <- suppressWarnings(hmt_fit(cells, K = 2, measurements = "size"))
    suppressWarnings(update(fit, covariance = "tied"))
  }
  expect_identical(local_update()$nobs, sum(tidy_data$tree <= 2))
})

test_that("bad arguments are clear errors", {
  stray <- tidy_data[1:3, ]
  stray$node <- stray$node + 1000L
  cases <- list(
    list(quote(tidy(tidy_fit, conf.int = NA)), "'conf.int' must be TRUE or FALSE"),
    list(quote(tidy(tidy_fit, conf.int = TRUE, conf.level = 95)), "'conf.level' must be"),
    list(quote(tidy(tidy_fit, B = 10)), "'B', 'seed' and 'draws' are for the intervals"),
    list(quote(tidy(tidy_fit, conf.int = TRUE, B = 1)), "'B' must be a whole number"),
    list(quote(tidy(tidy_fit, conf_int = TRUE)), "unknown argument: 'conf_int'"),
    list(quote(glance(tidy_fit, 1)), "unknown argument: an unnamed argument (position 1)"),
    list(quote(augment(tidy_fit, stray)), "'data' row 1 (node '1001') is not a node of the fit"),
    list(quote(augment(tidy_fit, tidy_data[-1])),
         "'data' has no tree id column 'tree', and the fit has 4 trees"),
    list(quote(augment(tidy_fit, tidy_data[-2])), "'data' has no node id column 'node'"),
    list(quote(augment(tidy_fit, as.list(tidy_data))), "'data' must be a data frame"),
    list(quote(augment(tidy_fit, tidy_data, newdata = tidy_data)), "give 'data'"),
    list(quote(augment(tidy_fit, type.predict = "x")), "unknown argument: 'type.predict'"),
    list(quote(simulate(tidy_fit, nsim = 0)), "'nsim' must be a whole number of at least 1"),
    list(quote(simulate(tidy_fit, seed = "x")), "'seed' must be a single finite number"),
    list(quote(simulate(tidy_fit, nsims = 2)), "unknown argument: 'nsims'"),
    list(quote(update(tidy_fit, divison = "ordered")),
         "'divison' is not an argument of hmt_fit()"),
    list(quote(update(tidy_fit, 3)), "every argument to update must be named"),
    list(quote(update(tidy_fit, evaluate = NA)), "'evaluate' must be TRUE or FALSE"),
    list(quote(tidy(tidy_fit$model)), "no applicable method")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  callless <- tidy_fit
  callless$call <- NULL
  expect_error(update(callless, K = 3), "the fit holds no call of hmt_fit() to update",
               fixed = TRUE)
})
