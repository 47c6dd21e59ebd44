# At most two threads, as in every test.
local_threads(min(hmt_threads(), 2))

# Transition frequencies of the true states of simulated trees, counted directly from the rows:
# a node whose mother has one child is a sequential step, the two daughters of a mother a
# division (the daughter listed first is the first of the pair).
empirical_transitions <- function(sim, K) {
  key <- paste(sim$tree, sim$node)
  mother <- match(paste(sim$tree, sim$parent), key)
  children <- tabulate(mother, nrow(sim))
  seq_counts <- matrix(0, K, K)
  div_counts <- matrix(0, K, K * K)
  for (u in which(!is.na(sim$parent))) {
    p <- mother[u]
    if (children[p] == 1L) {
      seq_counts[sim$state[p], sim$state[u]] <- seq_counts[sim$state[p], sim$state[u]] + 1
    } else if (u == min(which(mother == p))) {
      second <- max(which(mother == p))
      pair <- (sim$state[u] - 1L) * K + sim$state[second]
      div_counts[sim$state[p], pair] <- div_counts[sim$state[p], pair] + 1
    }
  }
  list(seq = seq_counts / rowSums(seq_counts), div = div_counts / rowSums(div_counts))
}

# The fit without the call, which names the arguments it was made with.
fit_content <- function(fit) fit[setdiff(names(fit), c("call", "lineage"))]

# The pair (b, a) of every pair (a, b) of K states.
swapped_pairs <- function(K) {
  pairs <- seq_len(K * K)
  ((pairs - 1L) %% K) * K + (pairs - 1L) %/% K + 1L
}

# The same trees with the ids of the two daughters of every division exchanged, so that the
# first daughter becomes the second.
swap_daughters <- function(sim) {
  key <- paste(sim$tree, sim$parent)
  pairs <- split(seq_len(nrow(sim)), key)
  pairs <- pairs[lengths(pairs) == 2L]
  new_id <- sim$node
  for (p in pairs) new_id[p] <- sim$node[rev(p)]
  out <- sim
  out$node <- new_id
  out$parent <- new_id[match(paste(sim$tree, sim$parent), paste(sim$tree, sim$node))]
  out
}

truth <- three_state_model()
recovery_data <- hmt_simulate(truth, n_trees = 20, generations = 3, frames = 10, seed = 11)
recovery_fit <- hmt_fit(recovery_data, K = 3, division = "ordered", seed = 5,
                        measurements = c("size", "intensity"))

test_that("a well-separated three-state model is recovered from simulated lineages", {
  expect_gt(nrow(recovery_data), 2000)
  decoded <- decoded_for(recovery_data, hmt_decode(recovery_fit))
  perm <- label_matching(recovery_data$state, decoded, 3L)
  expect_gt(mean(perm[recovery_data$state] == decoded), 0.9)

  m <- recovery_fit$model
  expect_close(m$mu[perm, ], truth$mu, 0.15)
  pairs <- as.vector(t(outer((perm - 1L) * 3L, perm, `+`)))
  fitted_seq <- m$trans_seq[perm, perm]
  fitted_div <- m$trans_div[perm, pairs]
  counted <- empirical_transitions(recovery_data, 3L)
  expect_close(fitted_seq, truth$trans_seq, 0.03)
  expect_close(fitted_seq, counted$seq, 0.02)
  expect_close(fitted_div, counted$div, 0.06)
  expect_close(fitted_div, truth$trans_div, 0.15)
  # Exact EM: each covariance is the scatter of the state's measurements about its mean, close
  # to the sample covariance of the nodes truly in that state.
  X <- as.matrix(recovery_data[c("size", "intensity")])
  for (k in 1:3) {
    expect_close(m$sigma[, , perm[k]], stats::cov(X[recovery_data$state == k, ]), 0.05)
  }
})

test_that("the fit records its settings, and its history rises to the model it returns", {
  ll <- recovery_fit$loglik
  expect_true(all(diff(ll) >= -1e-9 * abs(ll[-1])))
  expect_gt(ll[length(ll)], ll[1])
  expect_identical(recovery_fit$iterations, length(ll) - 1L)
  expect_true(recovery_fit$converged)
  expect_lte(abs(diff(ll[length(ll) - 1:0])), 1e-8 * abs(ll[length(ll) - 1L]))
  expect_identical(recovery_fit$shape, list(trees = 20L, nodes = nrow(recovery_data),
                                            scored = nrow(recovery_data), D = 2L))
  expect_identical(recovery_fit$nobs, nrow(recovery_data))
  expect_identical(recovery_fit[c("division", "covariance")],
                   list(division = "ordered", covariance = "full"))
  expect_identical(recovery_fit$control, hmt_control())
  expect_s3_class(recovery_fit$model, "hmt_model")
  expect_identical(colnames(recovery_fit$model$mu), c("size", "intensity"))
  # The final log-likelihood is that of the returned model, tree by tree, as the posterior
  # entry point computes it.
  post <- hmt_posterior(recovery_fit)
  expect_identical(names(recovery_fit$tree_loglik), as.character(1:20))
  expect_equal(recovery_fit$tree_loglik, attr(post, "loglik"), tolerance = 1e-9)
  expect_equal(sum(recovery_fit$tree_loglik), ll[length(ll)], tolerance = 1e-12)
})

test_that("the first log-likelihood is the start's, and max_iter = 0 only scores the start", {
  small <- hmt_simulate(two_state_model(), n_trees = 3, generations = 2, frames = 4, seed = 3)
  start <- hmt_model(init = c(0.5, 0.5), trans_seq = matrix(c(0.7, 0.3, 0.3, 0.7), 2),
                     trans_div = matrix(0.25, 2, 4), mu = cbind(size = c(0.5, 3)),
                     sigma = c(2, 2))
  post <- hmt_posterior(start, small, measurements = "size")
  fit <- fit_small(small, start = start, measurements = "size")
  expect_equal(fit$loglik[1], sum(attr(post, "loglik")), tolerance = 1e-10)
  expect_silent(scored <- fit_small(small, start = start, measurements = "size",
                                  control = hmt_control(max_iter = 0)))
  expect_identical(scored$loglik, fit$loglik[1])
  expect_identical(scored[c("iterations", "converged")], list(iterations = 0L, converged = FALSE))
  expect_equal(scored$model, start)
})

test_that("a fit stopped by max_iter warns, naming its iterations and last change", {
  data <- hmt_simulate(two_state_model(), n_trees = 3, generations = 2, frames = 4, seed = 8)
  w <- expect_warning(fit <- fit_small(data, K = 2, measurements = "size",
                                     control = hmt_control(max_iter = 2, tol = 0)),
                      class = "quillon_not_converged")
  ll <- fit$loglik
  change <- abs(ll[3] - ll[2]) / abs(ll[2])
  expect_length(ll, 3L)
  expect_identical(fit[c("iterations", "converged")], list(iterations = 2L, converged = FALSE))
  expect_identical(w$iterations, 2L)
  expect_equal(w$change, change)
  expect_match(conditionMessage(w), sprintf(paste("did not converge in 2 iterations: the last",
                                                  "relative change of the log-likelihood was %s"),
                                            format(signif(change, 3))), fixed = TRUE)
  expect_output(print(fit), "not converged after 2 EM iterations")
})

test_that("starts follow the seed alone and differ from one another", {
  # States that overlap, so that EM takes a while and the starts end apart.
  overlapping <- three_state_model()
  overlapping$mu <- overlapping$mu / 3
  data <- hmt_simulate(overlapping, n_trees = 4, generations = 2, frames = 5, seed = 8)
  control <- hmt_control(n_starts = 4, short_iter = 3)
  set.seed(99)
  before <- stats::runif(1)
  set.seed(99)
  fit <- fit_small(data, K = 3, control = control, seed = 4)
  expect_identical(stats::runif(1), before)
  again <- fit_small(data, K = 3, control = control, seed = 4)
  expect_identical(fit_content(again), fit_content(fit))
  other <- fit_small(data, K = 3, control = control, seed = 5)
  expect_false(identical(other$start_logliks, fit$start_logliks))

  expect_length(fit$start_logliks, 4L)
  expect_identical(anyDuplicated(fit$start_logliks), 0L)
  expect_identical(as.numeric(logLik(fit)), max(fit$start_logliks))
  expect_identical(fit$start_logliks[fit$best_start], as.numeric(logLik(fit)))
  expect_identical(fit$start_iterations[fit$best_start], fit$iterations)
  # The other starts stopped after their short runs (or converged within them).
  expect_true(all(fit$start_iterations[-fit$best_start] <= 3L))
  # Start 1 is the default start: run to the end, it is the single-start fit.
  single <- fit_small(data, K = 3)
  whole <- fit_small(data, K = 3, control = hmt_control(n_starts = 4, keep = 4), seed = 4)
  expect_identical(whole$start_logliks[1], as.numeric(logLik(single)))
  expect_identical(whole$start_iterations[1], single$iterations)
})

test_that("a start continued after its short run has the history of one uninterrupted run", {
  data <- hmt_simulate(three_state_model(), n_trees = 3, generations = 2, frames = 5, seed = 16)
  split <- fit_small(data, K = 3, control = hmt_control(n_starts = 2, short_iter = 2, keep = 1),
                   seed = 2)
  whole <- fit_small(data, K = 3)
  expect_identical(split$best_start, 1L)
  expect_gt(split$iterations, 2L)
  expect_identical(split[c("loglik", "model", "iterations", "converged", "tree_loglik")],
                   whole[c("loglik", "model", "iterations", "converged", "tree_loglik")])
  expect_identical(split$start_iterations[2], 2L)
})

test_that("random starts keep the form of the division model and a user's zeros", {
  start <- three_state_model()
  start$trans_seq[1, ] <- c(0.9, 0, 0.1)
  start$trans_div[2, ] <- c(0, 0.2, 0, 0.3, 0.5, 0, 0, 0, 0)
  start$trans_div[3, ] <- 0
  start$init <- c(0.6, 0.4, 0)
  data <- as.matrix(recovery_data[c("size", "intensity")])
  for (division in c("ordered", "exchangeable", "independent")) {
    starts <- quillon:::with_seed(1, quillon:::fit_starts(start, data, 4L, division, "full",
                                                          user = TRUE))
    expect_identical(starts[[1]], start)
    for (s in starts[-1]) {
      expect_s3_class(s, "hmt_model")
      expect_identical(unname(s$init == 0), unname(start$init == 0), info = division)
      expect_identical(unname(s$trans_seq == 0), unname(start$trans_seq == 0), info = division)
      expect_true(all(s$trans_div[3, ] == 0), info = division)
      if (division == "exchangeable") {
        expect_equal(unname(s$trans_div[1, ]), unname(s$trans_div[1, swapped_pairs(3)]),
                     info = division)
      }
      if (division == "independent") {
        for (k in 1:2) {
          q <- rowSums(matrix(s$trans_div[k, ], 3, byrow = TRUE))
          expect_equal(unname(s$trans_div[k, ]), as.vector(t(outer(q, q))), info = division)
        }
      } else {
        expect_identical(unname(s$trans_div[2, ] == 0), unname(start$trans_div[2, ] == 0),
                         info = division)
      }
    }
    # Every start draws its own probabilities (k-means may well find the same means).
    expect_identical(anyDuplicated(lapply(starts, `[[`, "trans_seq")), 0L)
    expect_identical(anyDuplicated(lapply(starts, `[[`, "trans_div")), 0L)
  }
})

test_that("a start that breaks down is dropped, and the fit fails only when all do", {
  symbols <- hmt_simulate(discrete_model(), n_trees = 3, generations = 2, frames = 4, seed = 5)
  symbols$symbol[symbols$symbol == 3L] <- 2L
  trans <- list(c(0.5, 0.5), matrix(0.5, 2, 2), matrix(0.25, 2, 4))
  # Symbol 1 is impossible in both states: the data have zero likelihood from the start.
  impossible <- do.call(hmt_model, c(trans, list(emission = rbind(c(0, 0.5, 0.5), c(0, 0, 1)))))
  err <- expect_error(fit_small(symbols, start = impossible, measurements = "symbol"),
                      class = "quillon_training_breakdown")
  expect_s3_class(err, "quillon_start_dropped")
  expect_match(conditionMessage(err), "zero likelihood in every state")
  # State 2 emits only symbol 3, which never occurs: it loses all its weight.
  empty <- do.call(hmt_model, c(trans, list(emission = rbind(c(0.5, 0.5, 0), c(0, 0, 1)))))
  w <- expect_warning(fit <- fit_small(symbols, start = empty, measurements = "symbol",
                                     control = hmt_control(n_starts = 3), seed = 2),
                      class = "quillon_start_dropped")
  expect_identical(w$starts, 1L)
  expect_match(conditionMessage(w), "1 of 3 starts broke down and was dropped: start 1: state 2")
  expect_true(is.na(fit$start_logliks[1]))
  expect_true(all(is.finite(fit$start_logliks[2:3])))
  expect_identical(as.numeric(logLik(fit)), max(fit$start_logliks, na.rm = TRUE))
  expect_output(print(fit), "1: dropped")
  expect_output(print(summary(fit)), "1: dropped")
})

test_that("discrete symbols are fitted, and the emission table is recovered", {
  data <- hmt_simulate(discrete_model(), n_trees = 15, generations = 3, frames = 8, seed = 21)
  fit <- fit_small(data, K = 2, type = "disc", measurements = "symbol", seed = 1)
  expect_identical(fit$type, "discrete")
  expect_identical(fit$covariance, NA_character_)
  expect_identical(fit$shape$M, 3L)
  emission <- fit$model$emission
  expect_identical(dim(emission), c(2L, 3L))
  perm <- label_matching(data$state, decoded_for(data, hmt_decode(fit)), 2L)
  expect_close(emission[perm, ], discrete_model()$emission, 0.08)
})

test_that("verbose shows every start's progress, and the default is silent", {
  data <- hmt_simulate(three_state_model(), n_trees = 3, generations = 2, frames = 5, seed = 12)
  out <- capture.output(fit_small(data, K = 3, verbose = TRUE, seed = 2,
                                control = hmt_control(n_starts = 3, short_iter = 2, keep = 1)))
  expect_true(all(sprintf("start %d, iteration 0: log-likelihood", 1:3) %in%
                    substr(out, 1, 36)))
  expect_match(out, "^start 1, iteration 1: log-likelihood -[0-9.]+, relative change",
               all = FALSE)
  # A start that continues after its short run goes on numbering its iterations from there.
  go_on <- grep("^start [1-3] continues after iteration 2$", out)
  expect_length(go_on, 1L)
  j <- sub("^start ([1-3]) .*", "\\1", out[go_on])
  again <- grep(sprintf("^start %s, iteration", j), out[-seq_len(go_on)], value = TRUE)
  expect_gt(length(again), 1L)
  numbers <- as.integer(sub("^start [1-3], iteration ([0-9]+):.*", "\\1", again))
  expect_identical(numbers, seq(2L, length.out = length(again)))
  before <- grep(sprintf("^start %s, iteration 2:", j), out[seq_len(go_on)], value = TRUE)
  value <- function(line) sub(".*log-likelihood (-[0-9.]+).*", "\\1", line)
  expect_identical(value(again[1]), value(before))
  # cli draws a bar for a fit still running after a second, which a loaded machine can make
  # of this small one; the bar is kept away, so only the fit's own output counts.
  withr::with_options(list(cli.progress_show_after = Inf), {
    expect_silent(fit_small(data, K = 3, seed = 2,
                            control = hmt_control(n_starts = 3, short_iter = 2, keep = 1)))
  })
  # A long fit shows its progress through cli; here made visible at once.
  old <- options(cli.progress_show_after = 0)
  on.exit(options(old))
  # Ticks held on, so that a bar drawn just before cannot hold this one back (see
  # test-bootstrap.R).
  shown <- capture_messages(cli:::cli_with_ticks(fit_small(data, K = 3, seed = 2)))
  expect_match(shown, "^EM iteration [0-9]+ \\(at most 1000\\)", all = FALSE)
})

test_that("every tree is scored: single nodes and roots that divide at once", {
  data <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 4, seed = 6)
  lonely <- data.frame(tree = "lonely", node = 1, parent = NA, size = 0.3, state = 1)
  fork <- data.frame(tree = "fork", node = 1:3, parent = c(NA, 1, 1), size = c(4.2, 3.9, 0.1),
                     state = 1)
  cells <- rbind(lonely, data, fork)
  # No progress bar, however slow the machine (see the verbose test).
  withr::with_options(list(cli.progress_show_after = Inf), {
    expect_silent(fit <- fit_small(cells, K = 2, measurements = "size"))
  })
  expect_identical(fit$nobs, nrow(cells))
  m <- fit$model
  f <- function(x) unname(stats::dnorm(x, m$mu[, 1], sqrt(m$sigma[1, 1, ])))
  tl <- fit$tree_loglik
  expect_identical(names(tl), c("lonely", "1", "2", "fork"))
  expect_equal(tl[["lonely"]], log(sum(unname(m$init) * f(0.3))), tolerance = 1e-10)
  by_hand <- 0
  for (a in 1:2) for (b in 1:2) for (c in 1:2) {
    by_hand <- by_hand + m$init[[a]] * f(4.2)[a] * m$trans_div[a, (b - 1) * 2 + c] *
      f(3.9)[b] * f(0.1)[c]
  }
  expect_equal(tl[["fork"]], log(by_hand), tolerance = 1e-10)
  expect_equal(sum(tl), as.numeric(logLik(fit)), tolerance = 1e-12)
  # A dividing root alone is scored too; fitted, it would have more parameters than nodes
  # (without a sequential step, 9 for two states).
  expect_equal(unname(attr(hmt_posterior(m, fork), "loglik")), log(by_hand), tolerance = 1e-10)
  expect_error(hmt_fit(fork, start = m, measurements = "size"),
               "the model has 9 free parameters but the data have only 3 scored nodes")
})

test_that("bad arguments are clear errors", {
  data <- hmt_simulate(two_state_model(), n_trees = 2, generations = 1, frames = 3, seed = 1)
  three <- three_state_model()
  edited <- function(...) utils::modifyList(two_state_model(), list(...))
  cases <- list(
    list(args = list(K = 1), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = 2.5), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = "2"), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = c(2, 3)), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = 1e300), error = "'K' must be a whole number of at least 2"),
    list(args = list(K = 1e6), error = "'K' (1000000) is more than the number of nodes (18)"),
    list(args = list(), error = "'K', the number of hidden states, is missing"),
    list(args = list(K = 2, type = "weibull"), error = "'type' must be \"gaussian\", \"discrete\""),
    list(args = list(K = 2, type = "poisson"), error = "for poisson measurements give 'family'"),
    list(args = list(K = 2, type = NA), error = "'type' must be \"gaussian\", \"discrete\""),
    list(args = list(K = 2, division = "random"),
         error = "'division' must be \"exchangeable\", \"ordered\", \"independent\""),
    list(args = list(K = 2, division = c("ordered", "independent")),
         error = "'division' must be"),
    list(args = list(K = 2, division = NA_character_), error = "'division' must be"),
    list(args = list(K = 2, covariance = "spherical"),
         error = "'covariance' must be \"full\", \"diagonal\", \"tied\""),
    list(args = list(K = 2, covariance = 1), error = "'covariance' must be"),
    list(args = list(K = 2, type = "discrete", covariance = "full"),
         error = "'covariance' applies to Gaussian models only"),
    list(args = list(K = 2, start = list(K = 2)), error = "'start' must be an hmt_model"),
    list(args = list(start = edited(init = c(1.5, -0.5))),
         error = "'start' is not a valid model: 'init' has negative probabilities"),
    list(args = list(start = edited(mu = NULL)),
         error = "'start' is not a valid model: a Gaussian model needs both 'mu' and 'sigma'"),
    list(args = list(start = edited(K = 3L)),
         error = "'start' is not a valid model: its type or sizes do not match"),
    list(args = list(K = 2, start = three), error = "'start' has 3 states but 'K' is 2"),
    list(args = list(K = 2, type = "discrete", start = two_state_model()),
         error = "'start' is a gaussian model but 'type' is \"discrete\""),
    list(args = list(start = three),
         error = "'measurements' (size) are not the measurements of 'start' (size, intensity)"),
    list(args = list(K = 2, control = hmt_control), error = "'control' must be made by"),
    list(args = list(K = 2, verbose = NA), error = "'verbose' must be TRUE or FALSE"),
    list(args = list(K = 2, seed = "a"), error = "'seed' must be a single finite number"),
    list(args = list(K = 2, seed = 1e10), error = "'seed' must be a single finite number"),
    list(args = list(K = 2, n_starts = 3), error = "unused argument (n_starts = 3)")
  )
  for (case in cases) {
    expect_error(do.call(hmt_fit, c(list(data, measurements = "size"), case$args)), case$error,
                 fixed = TRUE)
  }
  expect_error(fit_small(data, K = 2, type = "discrete", measurements = c("size", "state")),
               "exactly one measurement column")
  expect_error(fit_small(data, K = 2, type = "discrete", measurements = "size"),
               "is not a whole number of at least 1")
  symbols <- data.frame(tree = 1, node = 1:4, parent = c(NA, 1, 2, 2), symbol = c(1, 3, 2, 1))
  two_symbols <- hmt_model(c(0.5, 0.5), diag(2), matrix(0.25, 2, 4), emission = diag(2))
  expect_error(fit_small(symbols, type = "discrete", start = two_symbols),
               paste("'start' does not fit the data: the data hold symbol 3 but the model has",
                     "only 2 symbols"))
  factors <- data.frame(node = 1:3, parent = c(NA, 1, 2), symbol = factor(c("a", "b", "a")))
  expect_error(fit_small(factors, K = 2, type = "discrete"),
               "no measurement column .*a factor of symbols, with 'measurements'")
  expect_error(fit_small(factors, K = 2, measurements = "symbol"),
               "measurement 'symbol' is a factor; a Gaussian model needs numeric")
})

test_that("a data frame without a tree column is fitted as one tree", {
  # 28 nodes: on 12, one state closes in on a single node.
  data <- hmt_simulate(two_state_model(), n_trees = 1, generations = 2, frames = 4, seed = 3)
  alone <- fit_small(data[-1], K = 2, measurements = "size")
  expect_identical(alone$shape$trees, 1L)
  expect_equal(logLik(alone), logLik(fit_small(data, K = 2, measurements = "size")))
  expect_error(fit_small(data[-1], K = 2, tree = "tree"), "no column 'tree'")
})

test_that("a start's measurement names pick the columns, whatever their order in the data", {
  data <- hmt_simulate(three_state_model(), n_trees = 2, generations = 2, frames = 4, seed = 8)
  data$extra <- seq_len(nrow(data))
  shuffled <- data[c("tree", "node", "parent", "extra", "intensity", "size")]
  control <- hmt_control(n_starts = 3, keep = 3)
  fit <- fit_small(shuffled, start = three_state_model(), control = control, seed = 1)
  plain <- fit_small(data, start = three_state_model(), measurements = c("size", "intensity"),
                   control = control, seed = 1)
  expect_identical(colnames(fit$model$mu), c("size", "intensity"))
  expect_identical(fit_content(fit), fit_content(plain))
  expect_true(all(is.finite(fit$start_logliks)))
})

test_that("the degrees of freedom follow the division and covariance models", {
  gaussian <- hmt_simulate(three_state_model(), n_trees = 3, generations = 2, frames = 5,
                           seed = 4)
  # K = 3, D = 2: 2 root + 6 sequential; divisions ordered 24, exchangeable 15, independent 6;
  # 6 means; covariances full 9, diagonal 6, tied 3.
  df <- rbind(ordered = c(full = 47, diagonal = 44, tied = 41),
              exchangeable = c(38, 35, 32), independent = c(29, 26, 23))
  for (division in rownames(df)) {
    for (covariance in colnames(df)) {
      fit <- fit_small(gaussian, K = 3, division = division, covariance = covariance)
      info <- paste(division, covariance)
      expect_identical(attr(logLik(fit), "df"), as.integer(df[division, covariance]),
                       info = info)
      expect_identical(attr(logLik(fit), "nobs"), nrow(gaussian), info = info)
      expect_equal(BIC(fit), -2 * as.numeric(logLik(fit)) + log(nrow(gaussian)) * fit$df)
      # The fitted model is of the chosen form.
      m <- fit$model
      if (division == "exchangeable") {
        expect_equal(m$trans_div, m$trans_div[, swapped_pairs(3)], ignore_attr = TRUE,
                     info = info)
      }
      if (division == "independent") {
        for (k in 1:3) {
          q <- rowSums(matrix(m$trans_div[k, ], 3, byrow = TRUE))
          expect_equal(unname(m$trans_div[k, ]), as.vector(t(outer(q, q))), info = info)
        }
      }
      if (covariance == "diagonal") expect_true(all(m$sigma[1, 2, ] == 0), info = info)
      if (covariance == "tied") {
        expect_equal(m$sigma[, , 1], m$sigma[, , 3], info = info)
        expect_equal(m$sigma[, , 2], m$sigma[, , 3], info = info)
      }
    }
  }
  symbols <- hmt_simulate(discrete_model(), n_trees = 3, generations = 2, frames = 5, seed = 3)
  # K = 2, M = 3: 1 root + 2 sequential + 4 emission; divisions 6, 4, 2.
  for (case in list(c("ordered", 13), c("exchangeable", 11), c("independent", 9))) {
    fit <- fit_small(symbols, K = 2, type = "discrete", division = case[1],
                   measurements = "symbol")
    expect_identical(fit$df, as.integer(case[2]), info = case[1])
  }
})

test_that("the states of a fit are numbered by the first mean, or by the likeliest symbols", {
  expect_false(is.unsorted(recovery_fit$model$mu[, 1]))
  symbols <- hmt_simulate(discrete_model(), n_trees = 4, generations = 2, frames = 5, seed = 3)
  dfit <- fit_small(symbols, K = 2, type = "discrete", measurements = "symbol",
                  control = hmt_control(n_starts = 3), seed = 7)
  expect_false(is.unsorted(max.col(dfit$model$emission, ties.method = "first")))
  # Renumbering the states of a model in any way and numbering them again gives it back, and
  # no numbering changes the likelihood.
  models <- list(three_state_model(),
                 hmt_model(c(0.2, 0.3, 0.5), diag(3), matrix(1 / 9, 3, 9),
                           emission = rbind(c(0.5, 0.3, 0.2), c(0.1, 0.3, 0.6),
                                            c(0.6, 0.2, 0.2))))
  lineages <- list(hmt_lineage(recovery_data[recovery_data$tree <= 2, ]),
                   hmt_lineage(symbols, measurements = "symbol"))
  for (i in 1:2) {
    sorted <- quillon:::relabel_states(models[[i]])
    reference <- quillon:::native_posterior(sorted, lineages[[i]])$total
    perms <- all_permutations(3L)
    for (p in seq_len(nrow(perms))) {
      moved <- quillon:::permute_states(sorted, perms[p, ])
      expect_identical(quillon:::relabel_states(moved), sorted)
      expect_equal(quillon:::native_posterior(moved, lineages[[i]])$total, reference,
                   tolerance = 1e-12)
    }
  }
  # The likeliest symbols of the discrete states are 1, 3 and 1; the two states led by symbol 1
  # both follow with symbol 2, so the larger probability of symbol 1 (0.6) comes first.
  expect_identical(unname(quillon:::relabel_states(models[[2]])$emission),
                   unname(models[[2]]$emission[c(3, 1, 2), ]))
  expect_identical(unname(quillon:::relabel_states(models[[1]])$mu),
                   unname(models[[1]]$mu[c(1, 3, 2), ]))
})

test_that("exchangeable fits ignore row and daughter order; ordered fits swap their pairs", {
  data <- hmt_simulate(three_state_model(), n_trees = 4, generations = 2, frames = 5, seed = 15)
  set.seed(17)
  shuffled <- data[sample(nrow(data)), ]
  swapped <- swap_daughters(data)
  control <- hmt_control(tol = 1e-12)
  fits <- lapply(list(data = data, shuffled = shuffled, swapped = swapped), function(d) {
    fit_small(d, K = 3, control = control)
  })
  expect_identical(fits$shuffled$model, fits$data$model)
  expect_identical(fits$shuffled$loglik, fits$data$loglik)
  expect_equal(fits$swapped$model, fits$data$model, tolerance = 1e-6)
  expect_equal(fits$swapped$loglik[1], fits$data$loglik[1], tolerance = 1e-10)

  ordered <- lapply(list(data = data, swapped = swapped), function(d) {
    fit_small(d, K = 3, division = "ordered", control = control)
  })
  expect_false(isTRUE(all.equal(ordered$data$model$trans_div,
                                ordered$data$model$trans_div[, swapped_pairs(3)])))
  expect_equal(ordered$swapped$model$trans_div[, swapped_pairs(3)],
               ordered$data$model$trans_div, tolerance = 1e-6, ignore_attr = TRUE)
  expect_equal(ordered$swapped$model$mu, ordered$data$model$mu, tolerance = 1e-6)
})

test_that("the fit does not depend on the units of the measurements", {
  data <- hmt_simulate(three_state_model(), n_trees = 4, generations = 2, frames = 5, seed = 16)
  moved <- transform(data, size = 1000 * size + 5, intensity = intensity / 1000)
  control <- hmt_control(tol = 1e-12, n_starts = 3)
  a <- fit_small(data, K = 3, control = control, seed = 3)
  b <- fit_small(moved, K = 3, control = control, seed = 3)
  expect_identical(b$best_start, a$best_start)
  scale <- c(1000, 1 / 1000)
  for (block in c("init", "trans_seq", "trans_div")) {
    expect_equal(b$model[[block]], a$model[[block]], tolerance = 1e-6, info = block)
  }
  expect_equal(b$model$mu, sweep(sweep(a$model$mu, 2, scale, `*`), 2, c(5, 0), `+`),
               tolerance = 1e-6)
  expect_equal(b$model$sigma, a$model$sigma * as.vector(outer(scale, scale)), tolerance = 1e-6)
  expect_equal(b$loglik[1], a$loglik[1] - nrow(data) * log(prod(scale)), tolerance = 1e-10)
  expect_equal(b$start_logliks, a$start_logliks - nrow(data) * log(prod(scale)),
               tolerance = 1e-8)
})

test_that("missing measurements are fitted, even when no row is complete", {
  data <- hmt_simulate(three_state_model(), n_trees = 6, generations = 3, frames = 8, seed = 31)
  set.seed(32)
  cases <- list(
    # A fifth of the values missing at random, and some nodes without any measurement.
    scattered = within(data, {
      size[stats::runif(length(size)) < 0.2] <- NA
      intensity[stats::runif(length(intensity)) < 0.2] <- NA
      size[seq(5, length(size), by = 40)] <- NA
      intensity[seq(5, length(intensity), by = 40)] <- NA
    }),
    # Every node has one of its two measurements: the default start fills the gaps for itself.
    alternating = within(data, {
      size[seq(1, length(size), by = 2)] <- NA
      intensity[seq(2, length(intensity), by = 2)] <- NA
    })
  )
  for (name in names(cases)) {
    cells <- cases[[name]]
    fit <- hmt_fit(cells, K = 3, measurements = c("size", "intensity"), seed = 1)
    expect_true(fit$converged, info = name)
    expect_true(all(diff(fit$loglik) >= -1e-9 * abs(fit$loglik[-1])), info = name)
    scored <- sum(!is.na(cells$size) | !is.na(cells$intensity))
    expect_identical(c(fit$shape$scored, fit$nobs), c(scored, scored), info = name)
    post <- hmt_posterior(fit)
    expect_equal(sum(attr(post, "loglik")), as.numeric(logLik(fit)), tolerance = 1e-10)
    decoded <- hmt_decode(fit)
    expect_identical(decoded$node, cells$node, info = name)
    perm <- label_matching(cells$state, decoded$state, 3L)
    expect_gt(mean(perm[cells$state] == decoded$state), 0.9)
    expect_close(fit$model$mu[perm, ], truth$mu, 0.3)
  }
  expect_output(print(fit), sprintf("%d nodes", nrow(data)))
  symbols <- hmt_simulate(discrete_model(), n_trees = 10, generations = 3, frames = 6, seed = 5)
  symbols$symbol[seq(2, nrow(symbols), by = 4)] <- NA
  dfit <- hmt_fit(symbols, K = 2, type = "discrete", measurements = "symbol", seed = 1)
  expect_identical(dfit$nobs, sum(!is.na(symbols$symbol)))
  perm <- label_matching(symbols$state, hmt_decode(dfit)$state, 2L)
  expect_close(dfit$model$emission[perm, ], discrete_model()$emission, 0.1)
})
