# Mixed models from R (hmt_fit(family = ), hmt_model(family =, par = )): log-likelihoods,
# posteriors and decoded states of all eight measurement families at once against brute force
# over every hidden assignment, written with the densities of the stats package; the log-normal
# against the Gaussian of log x; the support checks of the data; recovery of every one-column
# family from simulated lineages; every user function on a fit of four families; the degrees
# of freedom; and the errors of malformed families.

# Transitions of two sticky states; the division rows are not symmetric, so that which daughter
# is the first (the smaller id) matters.
two_states <- function() {
  list(init = c(0.6, 0.4), trans_seq = matrix(c(0.9, 0.1, 0.12, 0.88), 2, byrow = TRUE),
       trans_div = matrix(c(0.6, 0.2, 0.05, 0.15, 0.1, 0.05, 0.15, 0.7), 2, byrow = TRUE))
}

# The log-density of x (one value, not NA) under the parameters theta (a named list of
# numbers) of one state, from the stats package and the definitions of the families.
family_log_density <- list(
  poisson = function(x, th) stats::dpois(x, th$lambda, log = TRUE),
  negbin = function(x, th) stats::dnbinom(x, size = th$size, mu = th$mu, log = TRUE),
  bernoulli = function(x, th) x * log(th$prob) + (1 - x) * log(1 - th$prob),
  lognormal = function(x, th) stats::dlnorm(x, th$meanlog, th$sdlog, log = TRUE),
  gamma = function(x, th) stats::dgamma(x, th$shape, th$rate, log = TRUE),
  vonmises = function(x, th) th$kappa * cos(x - th$mu) - log(2 * pi * besselI(th$kappa, 0))
)

# Every one-column family once, a Gaussian pair (x, y) and a factor: the parameters per
# column as hmt_model()'s `par` takes them.
eight_par <- list(
  phase = list(prob = matrix(c(0.5, 0.2, 0.3, 0.1, 0.6, 0.3), 2, byrow = TRUE,
                             dimnames = list(NULL, c("G1", "S", "G2")))),
  foci = list(lambda = c(1, 4)),
  reads = list(mu = c(2, 8), size = c(3, 1.5)),
  marker = list(prob = c(0.2, 0.7)),
  area = list(meanlog = c(0, 1), sdlog = c(0.5, 0.8)),
  size = list(shape = c(2, 5), rate = c(1, 2)),
  angle = list(mu = c(0, 2), kappa = c(1, 3))
)
eight_family <- c(phase = "categorical", foci = "poisson", reads = "negbin",
                  marker = "bernoulli", area = "lognormal", size = "gamma", angle = "vonmises")
eight_mu <- matrix(c(0, 2, 1, -1), 2, dimnames = list(NULL, c("x", "y")))
eight_sigma <- array(c(1, 0.3, 0.3, 2, 0.5, -0.1, -0.1, 1), c(2, 2, 2))

eight_model <- function() {
  do.call(hmt_model, c(two_states(), list(mu = eight_mu, sigma = eight_sigma,
                                          family = eight_family, par = eight_par)))
}

# Tree a: a chain 1-2-3, node 3 divides into 4 and 5 (rows in the other order), 5 continues to
# 6, which has no measurement at all. Tree b: the root divides at once, 12 continues to 13.
# The factor's levels are not in the model's order of symbols.
eight_cells <- data.frame(
  tree = rep(c("a", "b"), c(6, 4)),
  node = c(1, 2, 3, 5, 4, 6, 10, 12, 11, 13),
  parent = c(NA, 1, 2, 3, 3, 5, NA, 10, 10, 12),
  x = c(0.3, NA, 1.9, -0.4, 2.2, NA, 0.1, 1.5, NA, 0.7),
  y = c(1.2, -0.8, NA, 0.4, -1.1, NA, 0.9, NA, 0.2, -0.3),
  phase = factor(c("G1", "S", "S", NA, "G2", NA, "G1", "S", "G2", "G1"),
                 levels = c("S", "G2", "G1")),
  foci = c(0, 3, 5, 1, NA, NA, 2, 6, 0, 1),
  reads = c(1, 9, NA, 0, 4, NA, 3, 12, 2, 5),
  marker = c(0, 1, 1, 0.4, 0, NA, 1, NA, 0, 1),
  area = c(0.8, 2.9, 3.5, NA, 1.2, NA, 1.1, 4.2, 0.6, 2),
  size = c(1.5, 2.7, 3.1, 0.9, NA, NA, 2.2, NA, 1.3, 2.8),
  angle = c(0.2, 2.1, NA, -0.5, 1.7, NA, 3.1, 1.8, -2.9, 0.4)
)

# The log-density of one row of eight_cells in state k: the bivariate normal marginal of the
# observed Gaussian components, the symbol's probability, every other column's density; a
# missing value adds nothing.
eight_row_density <- function(row, k) {
  total <- 0
  g <- unlist(row[c("x", "y")])
  seen <- !is.na(g)
  if (any(seen)) {
    S <- matrix(eight_sigma[seen, seen, k], sum(seen))
    d <- g[seen] - eight_mu[k, seen]
    total <- total - sum(seen) / 2 * log(2 * pi) - log(det(S)) / 2 - sum(d * solve(S, d)) / 2
  }
  if (!is.na(row$phase)) total <- total + log(eight_par$phase$prob[k, as.character(row$phase)])
  for (m in setdiff(names(eight_family), "phase")) {
    x <- row[[m]]
    if (is.na(x)) next
    theta <- lapply(eight_par[[m]], `[`, k)
    total <- total + family_log_density[[eight_family[[m]]]](x, theta)
  }
  total
}

# Every assignment of K states to the rows of one tree (parents by node id, the first daughter
# the smaller id): the log-likelihood, the node posteriors (rows in the order of `rows`), the
# best assignment and its margin over the runner-up.
brute_tree <- function(trans, rows, density, K = 2) {
  n <- nrow(rows)
  E <- vapply(seq_len(K), function(k) {
    vapply(seq_len(n), function(i) density(rows[i, ], k), numeric(1))
  }, numeric(n))
  up <- match(rows$parent, rows$node)
  assignments <- as.matrix(expand.grid(rep(list(seq_len(K)), n)))
  score <- apply(assignments, 1, function(s) {
    lp <- sum(E[cbind(seq_len(n), s)])
    for (i in seq_len(n)) {
      p <- up[i]
      if (is.na(p)) {
        lp <- lp + log(trans$init[s[i]])
        next
      }
      kids <- which(up == p)
      if (length(kids) == 1L) {
        lp <- lp + log(trans$trans_seq[s[p], s[i]])
      } else if (rows$node[i] == min(rows$node[kids])) {
        other <- kids[kids != i]
        lp <- lp + log(trans$trans_div[s[p], (s[i] - 1) * K + s[other]])
      }
    }
    lp
  })
  top <- max(score)
  w <- exp(score - top)
  best <- which.max(score)
  list(loglik = top + log(sum(w)),
       post = unname(vapply(seq_len(K), function(k) colSums(w * (assignments == k)) / sum(w),
                            numeric(n))),
       best = unname(assignments[best, ]), gap = top - max(score[-best]))
}

# The message of the error that expr raises ("" for none), so that a table of cases goes on
# past a message that does not match.
error_message <- function(expr) tryCatch({
  expr
  ""
}, error = conditionMessage)

test_that("all eight families at once score, posteriors and decode as brute force does", {
  model <- eight_model()
  post <- hmt_posterior(model, eight_cells)
  decoded <- hmt_decode(model, eight_cells)
  expect_identical(post$node, eight_cells$node)
  expect_identical(decoded$node, eight_cells$node)
  for (t in c("a", "b")) {
    at <- which(eight_cells$tree == t)
    brute <- brute_tree(two_states(), eight_cells[at, ], eight_row_density)
    expect_equal(attr(post, "loglik")[[t]], brute$loglik, tolerance = 1e-10, label = t)
    p <- as.matrix(post[at, c("p_1", "p_2")])
    expect_equal(unname(p), brute$post, tolerance = 1e-10, label = t)
    # Small posteriors are compared on the log scale, where they are not lost to rounding.
    expect_equal(unname(log(p)), log(brute$post), tolerance = 1e-8, label = t)
    expect_gt(brute$gap, 1e-3)
    expect_identical(decoded$state[at], as.integer(brute$best), label = t)
  }
})

test_that("a log-normal measurement scores and fits as the Gaussian of its log", {
  trans <- two_states()
  meanlog <- c(0, 1.2)
  sdlog <- c(0.4, 0.6)
  ln <- do.call(hmt_model, c(trans, list(family = c(area = "lognormal"),
                                         par = list(area = list(meanlog = meanlog,
                                                                sdlog = sdlog)))))
  mu <- matrix(meanlog, 2, dimnames = list(NULL, "area"))
  gauss <- do.call(hmt_model, c(trans, list(mu = mu, sigma = sdlog^2)))
  mixed_gauss <- do.call(hmt_model, c(trans, list(mu = mu, sigma = sdlog^2,
                                                  family = c(area = "gaussian"))))
  cells <- hmt_simulate(ln, n_trees = 4, generations = 3, frames = 8, seed = 3)
  cells$state <- NULL
  logs <- cells
  logs$area <- log(cells$area)
  jacobian <- sum(log(cells$area))

  gaps <- cells
  gaps$area[c(3, 50, 77)] <- NA
  gap_logs <- gaps
  gap_logs$area <- log(gaps$area)
  p_ln <- hmt_posterior(ln, gaps)
  tree_jacobian <- vapply(split(log(gaps$area), gaps$tree), sum, numeric(1), na.rm = TRUE)
  for (other in list(gauss, mixed_gauss)) {
    p_g <- hmt_posterior(other, gap_logs)
    expect_equal(p_ln$p_1, p_g$p_1, tolerance = 1e-12)
    ll <- attr(p_g, "loglik")
    expect_equal(attr(p_ln, "loglik"), ll - tree_jacobian[names(ll)], tolerance = 1e-12)
  }

  # From the same parameters, a fixed number of EM steps walks the same path: the M-step of
  # meanlog and sdlog is that of the mean and standard deviation of log x, ridge included.
  # (Complete data: with gaps the Gaussian M-step also completes the nodes without a value by
  # the state's mean, another EM path to the same maximum.)
  control <- hmt_control(tol = 0, max_iter = 12)
  expect_warning(fit_ln <- hmt_fit(cells, start = ln, control = control),
                 class = "quillon_not_converged")
  expect_warning(fit_g <- hmt_fit(logs, start = gauss, measurements = "area", control = control),
                 class = "quillon_not_converged")
  expect_equal(fit_ln$loglik, fit_g$loglik - jacobian, tolerance = 1e-10)
  lognormal <- fit_ln$model$parts[[1]]
  expect_equal(unname(lognormal$meanlog[, 1]), unname(fit_g$model$mu[, 1]), tolerance = 1e-9)
  expect_equal(unname(lognormal$sdlog[, 1]^2), unname(fit_g$model$sigma[1, 1, ]), tolerance = 1e-9)
  for (block in c("init", "trans_seq", "trans_div")) {
    expect_equal(fit_ln$model[[block]], fit_g$model[[block]], tolerance = 1e-9, label = block)
  }

  # A mixed model of a Gaussian column alone is the Gaussian model: as a start, relabelled,
  # and fitted from its default start.
  expect_warning(fit_mg <- hmt_fit(logs, start = mixed_gauss, control = control),
                 class = "quillon_not_converged")
  expect_equal(fit_mg$loglik, fit_g$loglik, tolerance = 1e-10)
  expect_equal(hmt_relabel(mixed_gauss, 2:1)$parts[[1]]$mu, mu[2:1, , drop = FALSE],
               ignore_attr = TRUE)
  named <- hmt_fit(logs, K = 2, family = c(area = "gaussian"), measurements = "area", seed = 1)
  plain <- hmt_fit(logs, K = 2, measurements = "area", seed = 1)
  expect_equal(as.numeric(logLik(named)), as.numeric(logLik(plain)), tolerance = 1e-8)
})

test_that("values outside a family's support name the column and the first such row", {
  # Two trees, rows shuffled. `within`: bad values on nodes 2 and 4 of tree a, node 4's row
  # first. `across`: on node 2 of tree a and the root of tree b, whose row comes first although
  # tree a is the first tree.
  base <- data.frame(tree = rep(c("a", "b"), c(5, 3)), node = c(1:5, 1:3),
                     parent = c(NA, 1, 2, 3, 3, NA, 1, 1), v = c(2, 1, 3, 1, 1, 4, 2, 1))
  layouts <- list(
    within = list(bad = c(2L, 4L), rows = c(4, 1, 3, 2, 5, 6, 7, 8)),
    across = list(bad = c(2L, 6L), rows = c(1, 6, 3, 2, 4, 5, 7, 8))
  )
  cases <- data.frame(
    family = c("poisson", "poisson", "negbin", "negbin", "bernoulli", "bernoulli",
               "lognormal", "lognormal", "gamma", "gamma", "poisson", "gamma"),
    bad = c(-1, 2.5, -3, 0.5, 1.5, -0.2, 0, -2, 0, -1, -1, 0),
    layout = rep(c("within", "across"), c(10, 2)),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    layout <- layouts[[cases$layout[i]]]
    cells <- base
    if (cases$family[i] == "bernoulli") cells$v <- c(0, 1, 1, 0, 1, 0, 1, 0.5)
    cells$v[layout$bad] <- cases$bad[i]
    cells <- cells[layout$rows, ]
    first <- min(match(layout$bad, layout$rows))
    where <- sprintf(paste("measurement 'v' \\(family \"%s\"\\) is %s",
                           "in row %d \\(tree '%s', node '%d'\\)"),
                     cases$family[i], format(cases$bad[i]), first, cells$tree[first],
                     cells$node[first])
    expect_match(error_message(hmt_fit(cells, K = 2, family = c(v = cases$family[i]),
                                       measurements = "v")),
                 where, label = paste(cases[i, ], collapse = " "))
  }
  # A model applied to such data says the same, by column and row.
  cells <- base[layouts$within$rows, ]
  cells$v[cells$node == 4 & cells$tree == "a"] <- -1
  model <- do.call(hmt_model, c(two_states(), list(family = c(v = "poisson"),
                                                   par = list(v = list(lambda = c(1, 3))))))
  expect_match(error_message(hmt_posterior(model, cells)), "'v'.*row 1")
})

# The parameters of the two states of every one-column family, in the order in which hmt_fit()
# numbers its states.
recovery_truth <- list(
  poisson = list(lambda = c(2, 6)),
  negbin = list(mu = c(3, 12), size = c(4, 2)),
  bernoulli = list(prob = c(0.1, 0.85)),
  lognormal = list(meanlog = c(0, 1), sdlog = c(0.4, 0.3)),
  gamma = list(shape = c(3, 8), rate = c(2, 2)),
  vonmises = list(mu = c(-1, 1.5), kappa = c(2, 4))
)

test_that("every one-column family is recovered from a few thousand simulated nodes", {
  trans <- list(init = c(0.5, 0.5), trans_seq = matrix(c(0.9, 0.1, 0.1, 0.9), 2, byrow = TRUE),
                trans_div = matrix(c(0.7, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE))
  for (f in names(recovery_truth)) {
    truth <- recovery_truth[[f]]
    model <- do.call(hmt_model, c(trans, list(family = c(v = f), par = list(v = truth))))
    cells <- hmt_simulate(model, n_trees = 20, generations = 3, frames = 10,
                          seed = match(f, names(recovery_truth)))
    fit <- hmt_fit(cells, K = 2, family = c(v = f), measurements = "v", seed = 1)
    est <- coef(fit)
    # Standard errors had the states been seen: the inverse of the observed information of
    # the known-state log-likelihood (numerical Hessian at the truth). The states are hidden, so
    # the fit's errors are larger, by little for states this far apart; 5 such errors leave
    # room for that.
    for (k in 1:2) {
      x <- cells$v[cells$state == k]
      theta <- vapply(truth, `[`, numeric(1), k)
      negll <- function(p) -sum(family_log_density[[f]](x, as.list(p)))
      se <- sqrt(diag(solve(stats::optimHess(theta, negll))))
      for (p in names(truth)) {
        error <- est[[sprintf("%s[%d,v]", p, k)]] - theta[[p]]
        if (f == "vonmises" && p == "mu") error <- atan2(sin(error), cos(error))
        expect_lt(abs(error), 5 * se[[p]], label = sprintf("%s %s[%d]", f, p, k))
      }
    }
    # The sequential steps of the simulated path, against the binomial error of their count.
    up <- match(paste(cells$tree, cells$parent), paste(cells$tree, cells$node))
    kids <- tabulate(up, nrow(cells))
    step <- !is.na(up) & kids[pmax(up, 1L)] == 1L
    for (k in 1:2) {
      from <- step & cells$state[pmax(up, 1L)] == k
      to_2 <- trans$trans_seq[k, 2]
      se <- sqrt(to_2 * (1 - to_2) / sum(from))
      expect_lt(abs(est[[sprintf("trans_seq[%d,2]", k)]] - to_2), 5 * se,
                label = sprintf("%s trans_seq[%d,2]", f, k))
    }
    truth_loglik <- sum(attr(hmt_posterior(model, cells), "loglik"))
    expect_gte(as.numeric(logLik(fit)), truth_loglik, label = f)
  }
})

# Four families: a Gaussian column x, Poisson foci, log-normal area and a factor phase.
four_family <- c(foci = "poisson", area = "lognormal", phase = "categorical")

four_cells <- function() {
  symbols <- c("G1", "S", "G2")
  model <- do.call(hmt_model, c(two_states(), list(
    mu = matrix(c(0, 2), 2, dimnames = list(NULL, "x")), sigma = c(1, 0.5), family = four_family,
    par = list(foci = list(lambda = c(1, 5)), area = list(meanlog = c(0, 0.8), sdlog = c(0.3, 0.4)),
               phase = list(prob = matrix(c(0.6, 0.3, 0.1, 0.1, 0.3, 0.6), 2, byrow = TRUE,
                                          dimnames = list(NULL, symbols)))))))
  sim <- hmt_simulate(model, n_trees = 4, generations = 3, frames = 8, seed = 5)
  withr::with_seed(2, {
    sim$foci[sample(nrow(sim), 10)] <- NA
    sim$phase[sample(nrow(sim), 10)] <- NA
    sim$x[sample(nrow(sim), 5)] <- NA
    sim[sample(nrow(sim)), names(sim) != "state"]
  })
}

test_that("every user function works on a fit of four families, rows in the user's order", {
  cells <- four_cells()
  expect_message(fit <- hmt_fit(cells, K = 2, family = four_family, seed = 1), "measurements")
  measures <- c("foci", "area", "x", "phase")
  expect_setequal(names(fit$model$family), measures)
  expect_identical(unname(fit$model$family[measures]),
                   c("poisson", "lognormal", "gaussian", "categorical"))
  by_column <- stats::setNames(fit$model$parts,
                               vapply(fit$model$parts, function(p) p$columns[1], ""))
  lambda <- by_column$foci$lambda[, 1]
  means <- cbind(foci = lambda,
                 area = exp(by_column$area$meanlog[, 1] + by_column$area$sdlog[, 1]^2 / 2),
                 x = by_column$x$mu[, 1])

  # print() and summary() name every measurement's family and parameters.
  expect_output(print(fit), "foci \\(poisson\\).*area \\(lognormal\\).*x \\(gaussian\\)")
  expect_output(print(fit), "phase \\(categorical\\)")
  expect_output(print(summary(fit)), "Poisson.*lambda.*log-normal.*meanlog.*sdlog")
  expect_equal(summary(fit)$loglik, logLik(fit))

  # coef() and tidy(): every family's labels and values, as many as the degrees of freedom.
  est <- coef(fit)
  expect_equal(est[c("lambda[1,foci]", "lambda[2,foci]")], lambda, ignore_attr = TRUE)
  expect_equal(est[["meanlog[2,area]"]], by_column$area$meanlog[2, 1])
  expect_equal(est[["sigma[1,x,x]"]], by_column$x$sigma[1, 1, 1])
  expect_equal(est[["prob[2,phase:G2]"]], by_column$phase$emission[2, "G2"])
  expect_false("prob[1,phase:G1]" %in% names(est))
  expect_identical(sum(!is.na(est)), fit$df)
  expect_identical(tidy(fit)$term, names(est))
  expect_equal(tidy(fit)$estimate, unname(est))

  # A small bootstrap: the intervals, the covariance and tidy()'s intervals are of its draws.
  boot <- hmt_bootstrap(fit, B = 4, seed = 3)
  expect_identical(colnames(boot$draws), names(est))
  ci <- confint(fit, draws = boot)
  expect_identical(rownames(ci), names(est))
  expect_true(all(ci[, 1] <= ci[, 2]))
  expect_true(all(ci[, 1] >= apply(boot$draws, 2, min) & ci[, 2] <= apply(boot$draws, 2, max)))
  expect_equal(vcov(fit, draws = boot), stats::cov(boot$draws))
  with_ci <- tidy(fit, conf.int = TRUE, draws = boot)
  expect_equal(with_ci$conf.low, unname(ci[, 1]))

  glanced <- glance(fit)
  expect_equal(glanced$logLik, as.numeric(logLik(fit)))
  expect_identical(glanced$df, fit$df)
  expect_identical(glanced$nobs, sum(rowSums(!is.na(cells[measures])) > 0))

  # Posteriors, decoding, predict() and augment() in the rows of the data as given.
  post <- hmt_posterior(fit)
  decoded <- hmt_decode(fit)
  for (result in list(post, decoded)) {
    expect_identical(result$tree, cells$tree)
    expect_identical(result$node, cells$node)
  }
  expect_equal(sum(attr(post, "loglik")), as.numeric(logLik(fit)), tolerance = 1e-10)
  expect_equal(hmt_posterior(fit$model, cells), post)
  expect_identical(hmt_decode(fit$model, cells), decoded)
  expect_identical(predict(fit), decoded)
  expect_identical(predict(fit, type = "posterior"), post)
  P <- as.matrix(post[c("p_1", "p_2")])
  shuffled <- cells[rev(seq_len(nrow(cells))), ]
  for (data in list(cells, shuffled)) {
    aug <- augment(fit, data)
    expect_identical(aug[names(cells)], data)
    at <- match(paste(data$tree, data$node), paste(cells$tree, cells$node))
    expect_identical(aug$.state, decoded$state[at])
    expect_equal(unname(as.matrix(aug[c(".p_1", ".p_2")])), unname(P[at, ]))
  }

  # fitted(): the posterior mean of every measurement; for the symbols, the posterior
  # probability of the one observed. residuals(): the observation less it (1 less it).
  fitted_values <- fitted(fit)
  residual_values <- residuals(fit)
  expect_identical(names(fitted_values), c("tree", "node", measures))
  expect_identical(names(residual_values), c("tree", "node", measures))
  for (m in c("foci", "area", "x")) {
    expect_equal(fitted_values[[m]], drop(P %*% means[, m]), label = m)
    expect_equal(residual_values[[m]], cells[[m]] - fitted_values[[m]], label = m)
  }
  seen <- !is.na(cells$phase)
  emitted <- by_column$phase$emission[, as.character(cells$phase[seen])]
  expect_equal(fitted_values$phase[seen], colSums(t(P[seen, ]) * emitted))
  expect_true(all(is.na(residual_values$phase[!seen])))
  expect_equal(residual_values$phase[seen], 1 - fitted_values$phase[seen])

  # simulate(): the fit's trees, its gaps, every family's support; hmt_simulate() on new trees.
  sims <- simulate(fit, nsim = 2, seed = 1)
  keys <- paste(cells$tree, cells$node)
  for (s in sims) {
    at <- match(keys, paste(s$tree, s$node))
    expect_false(anyNA(at))
    for (m in measures) expect_identical(is.na(s[[m]][at]), is.na(cells[[m]]), label = m)
    expect_true(all(s$foci == round(s$foci) & s$foci >= 0, na.rm = TRUE))
    expect_true(all(s$area > 0, na.rm = TRUE))
    expect_identical(levels(s$phase), levels(cells$phase))
  }
  expect_false(isTRUE(all.equal(sims[[1]]$x, sims[[2]]$x)))
  expect_identical(simulate(fit, seed = 1)[[1]], sims[[1]])
  drawn <- hmt_simulate(fit$model, n_trees = 2, generations = 1, frames = 3, seed = 1)
  expect_identical(nrow(drawn), 18L)
  expect_setequal(setdiff(names(drawn), c("tree", "node", "parent", "state")), measures)
  expect_identical(levels(drawn$phase), colnames(by_column$phase$emission))

  # hmt_relabel(): every parameter follows the permutation; the likelihood does not change.
  perm <- c(2L, 1L)
  swapped <- hmt_relabel(fit, perm)
  old <- fit$model
  new <- swapped$model
  expect_equal(new$init, old$init[perm], ignore_attr = TRUE)
  expect_equal(new$trans_seq, old$trans_seq[perm, perm], ignore_attr = TRUE)
  pairs <- as.vector(t(outer((perm - 1L) * 2L, perm, `+`)))
  expect_equal(new$trans_div, old$trans_div[perm, pairs], ignore_attr = TRUE)
  for (i in seq_along(old$parts)) {
    for (p in setdiff(names(old$parts[[i]]), c("type", "K", "D", "M", "columns"))) {
      block <- old$parts[[i]][[p]]
      expected <- if (length(dim(block)) == 3L) block[, , perm, drop = FALSE] else
        block[perm, , drop = FALSE]
      expect_equal(new$parts[[i]][[p]], expected, ignore_attr = TRUE, label = p)
    }
  }
  post_swapped <- hmt_posterior(swapped)
  expect_equal(sum(attr(post_swapped, "loglik")), sum(attr(post, "loglik")), tolerance = 1e-10)
  expect_equal(post_swapped$p_1, post$p_2, tolerance = 1e-10)
  expect_identical(hmt_decode(swapped)$state, match(decoded$state, perm))
  expect_equal(coef(hmt_relabel(swapped, perm)), est)

  # A refit from the fitted model stays where it is.
  # (The fit stopped at a relative change of 1e-8, so the refit moves it by about that.)
  refit <- hmt_fit(cells, start = fit$model)
  expect_gte(as.numeric(logLik(refit)), as.numeric(logLik(fit)))
  expect_equal(as.numeric(logLik(refit)), as.numeric(logLik(fit)), tolerance = 1e-8)
  expect_equal(coef(refit), est, tolerance = 1e-3)

  # hmt_select(): its fit of K = 2 is the fit above.
  expect_warning(choice <- hmt_select(cells, K = 2:3, family = four_family, seed = 1,
                                      measurements = measures),
                 class = "quillon_selection_edge")
  expect_identical(choice$table$K, 2:3)
  expect_equal(choice$table$logLik[1], as.numeric(logLik(fit)), tolerance = 1e-10)
  expect_identical(choice$table$df[1], fit$df)
  expect_gt(choice$table$logLik[2], choice$table$logLik[1] - 1e-6)

  # plot(fit, "densities"): a panel per measurement, the states' curves scaled by their share
  # of the posterior weight where the measurement was taken, and their sum.
  grDevices::png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off(), add = TRUE)
  curves <- plot(fit, "densities")
  weight <- attr(curves, "weight")
  expect_identical(colnames(weight), measures)
  for (m in measures) {
    expect_equal(weight[, m], colMeans(P[!is.na(cells[[m]]), ]), ignore_attr = TRUE, label = m)
  }
  expect_setequal(unique(curves$measurement), measures)
  for (m in measures) {
    one <- curves[curves$measurement == m, ]
    mixture <- one[one$curve == "mixture", ]
    expect_identical(one$x[one$curve == "1"], mixture$x, label = m)
    expect_equal(mixture$density, one$density[one$curve == "1"] + one$density[one$curve == "2"],
                 label = m)
  }
  foci <- curves[curves$measurement == "foci" & curves$curve == "2", ]
  expect_equal(foci$density, weight[2, "foci"] * stats::dpois(foci$x, lambda[2]))
  area <- curves[curves$measurement == "area" & curves$curve == "1", ]
  expect_equal(area$density, weight[1, "area"] *
                 stats::dlnorm(area$x, by_column$area$meanlog[1, 1], by_column$area$sdlog[1, 1]))

  # plot_lineage(value = "foci"): the counts of the tree, coloured by the decoded states.
  drawn_tree <- plot_lineage(fit, tree = cells$tree[1], value = "foci")
  rows <- which(cells$tree == cells$tree[1])
  at <- rows[match(drawn_tree$node, cells$node[rows])]
  expect_equal(drawn_tree$y, cells$foci[at])
  expect_identical(drawn_tree$state, decoded$state[at])
  expect_equal(drawn_tree$certainty, P[cbind(at, decoded$state[at])])
})

test_that("the degrees of freedom count every family's parameters", {
  # Transitions, then per family: Poisson K, negative binomial 2K, Bernoulli K, log-normal 2K,
  # gamma 2K, von Mises 2K, the Gaussian block K D means and its covariances, K (M - 1) symbol
  # probabilities.
  hand <- function(K, division, covariance, divisions, D = 2, M = 3) {
    divided <- if (divisions) {
      switch(division, ordered = K * (K^2 - 1), exchangeable = K * (K * (K + 1) / 2 - 1),
             independent = K * (K - 1))
    } else {
      0
    }
    covariances <- switch(covariance, full = K * D * (D + 1) / 2, diagonal = K * D,
                          tied = D * (D + 1) / 2)
    (K - 1) + K * (K - 1) + divided + K + 2 * K + K + 2 * K + 2 * K + 2 * K + K * D +
      covariances + K * (M - 1)
  }
  model <- eight_model()
  forest <- hmt_simulate(model, n_trees = 8, generations = 2, frames = 15, seed = 7)
  chains <- hmt_simulate(model, n_trees = 30, generations = 0, frames = 30, seed = 8)
  cases <- data.frame(
    K = c(2, 2, 3, 3, 2),
    division = c("exchangeable", "ordered", "independent", "exchangeable", "ordered"),
    covariance = c("full", "diagonal", "tied", "full", "diagonal"),
    divisions = c(TRUE, TRUE, TRUE, TRUE, FALSE),
    stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(cases))) {
    with(cases[i, ], {
      data <- if (divisions) forest else chains
      data$state <- NULL
      fit <- hmt_fit(data, K = K, family = eight_family, division = division,
                     covariance = covariance, measurements = c(names(eight_family), "x", "y"),
                     seed = 1, control = hmt_control(max_iter = 0))
      label <- paste(K, division, covariance, divisions)
      expect_identical(fit$df, as.integer(hand(K, division, covariance, divisions)),
                       label = label)
      expect_identical(attr(logLik(fit), "df"), fit$df, label = label)
      expect_identical(sum(!is.na(coef(fit))), fit$df, label = label)
    })
  }
})

test_that("malformed families and parameters are refused by argument and column", {
  cells <- data.frame(tree = 1, node = 1:8, parent = c(NA, 1:7),
                      x = c(0.1, 1.2, 0.5, 2, 1.1, 0.3, 1.7, 0.9),
                      foci = c(0, 2, 1, 5, 3, 0, 4, 2),
                      phase = factor(c("a", "b", "a", "b", "b", "a", "a", "b")))
  trans <- list(init = c(0.5, 0.5), trans_seq = diag(2), trans_div = matrix(0.25, 2, 4))
  model <- function(...) do.call(hmt_model, c(trans, list(...)))
  gamma_start <- model(family = c(foci = "gamma"),
                       par = list(foci = list(shape = c(1, 2), rate = c(1, 1))))
  fit <- function(...) suppressMessages(hmt_fit(cells, K = 2, ...))
  cases <- list(
    list(quote(fit(family = c(foci = "poison"))),
         "'family' gives measurement 'foci' the family \"poison\"; the families are"),
    list(quote(fit(family = c(count = "poisson"), measurements = "x")),
         "'family' names 'count', which is not a column of 'data'"),
    list(quote(fit(family = c(count = "poisson"))), "'family'.*'count'"),
    list(quote(fit(family = c(foci = "poisson"), type = "gaussian")),
         "'family' and 'known' make a mixed model.*not \"gaussian\""),
    list(quote(fit(family = c(foci = "poisson"), measurements = "foci", covariance = "tied")),
         "'covariance' applies to Gaussian measurements, and this model has none"),
    list(quote(fit(family = c(phase = "poisson"))), "'phase'.*poisson"),
    list(quote(fit(start = gamma_start, family = c(foci = "poisson"))),
         "'family' gives measurement 'foci' the family \"poisson\", but in 'start' it is"),
    list(quote(model(family = c(foci = "poisson", area = "gamma"),
                     par = list(foci = list(lambda = c(1, 2))))),
         "'par' gives no parameters for measurement 'area' \\(gamma\\)"),
    list(quote(model(family = c(area = "gamma"), par = list(area = list(shape = c(1, 2))))),
         "'par' for measurement 'area' \\(gamma\\) must give 'rate'"),
    list(quote(model(family = c(foci = "poisson"), par = list(foci = list(lambda = 1:3)))),
         "'par' for measurement 'foci' \\(poisson\\) must give 'lambda' as 2 numbers"),
    list(quote(model(family = c(phase = "categorical"),
                     par = list(phase = list(p = matrix(0.5, 2, 2))))),
         "'par'.*'phase'.*'prob'"),
    list(quote(model(family = c(foci = "poisson"),
                     par = list(foci = list(lambda = c(1, 2)), other = list(lambda = 1)))),
         "'par' names 'other', which 'family' does not"),
    list(quote(model(family = c(x = "gaussian"))),
         "measurement 'x' is Gaussian: give its means and covariances by 'mu' and 'sigma'")
  )
  for (case in cases) {
    expect_match(error_message(eval(case[[1]])), case[[2]], label = deparse(case[[1]])[1])
  }
})
