# Reference computations for maximum-likelihood EM through quillon_fit, quillon_posterior and
# quillon_decode: the exact E-step of a small forest by summing over every hidden-state
# assignment (built on entry_log_joint and entry_all_assignments of helper-entry.R), with missing
# measurements scored by their marginal density and every likelihood in log space; the M-step
# written out from its definition, missing components completed by their conditional
# expectations; a textbook scaled forward-backward / Baum-Welch step on chains that shares no
# code with either; the strains of a decoded tree; and a lineage-tree simulator.
#
# Models are in the layout of quillon_fit: list(init, trans_seq, trans_div, mu = K x D (row =
# state), sigma = D x D x K), list(init, trans_seq, trans_div, emission = K x M), Poisson columns
# list(init, trans_seq, trans_div, lambda = K x d), or a product of those, list(init, trans_seq,
# trans_div, parts = list of their blocks) with a node's measurements a list, one per part.

# A random start with K states (Gaussian with D measurements, or discrete with M symbols).
em_start <- function(K, D = 1, M = 0) {
  m <- entry_model(K, D, M)
  start <- list(init = m$init, trans_seq = m$seq, trans_div = m$div)
  if (M > 0) return(c(start, list(emission = m$emission)))
  c(start, list(mu = t(m$mu), sigma = m$sigma))
}

# The same model in the layout of helper-entry.R.
em_entry_model <- function(model) {
  K <- length(model$init)
  discrete <- !is.null(model$emission)
  D <- if (discrete) 0L else ncol(model$mu)
  list(K = K, D = D, M = if (discrete) ncol(model$emission) else 0L, init = model$init,
       seq = model$trans_seq, div = model$trans_div,
       mu = if (discrete) NULL else t(model$mu), sigma = model$sigma,
       emission = if (discrete) model$emission else matrix(0, K, 0))
}

# Random measurements for trees given by their parent vectors: D x n matrices, or n codes 1..M.
em_random_obs <- function(parents, D = 1, M = 0, sd = 2) {
  lapply(parents, function(p) {
    n <- length(p)
    if (M > 0) sample.int(M, n, replace = TRUE) else matrix(stats::rnorm(D * n, sd = sd), D, n)
  })
}

em_trees <- function(parents, obs) {
  list(parent = lapply(parents, as.integer), obs = obs)
}

# Small forests of every shape. In the nested divisions the two daughters of node 2 are not
# numbered next to each other, and the second one comes before the first one's descendants.
em_shapes <- list(
  chain = list(c(0L, 1L, 2L, 3L, 4L)),
  division_below_root_child = list(c(0L, 1L, 2L, 2L)),
  root_divides = list(c(0L, 1L, 1L)),
  single_nodes = list(0L, 0L, 0L, 0L),
  nested_divisions = list(c(0L, 1L, 2L, 3L, 2L, 4L, 4L, 5L)),
  mixed_forest = list(c(0L, 1L, 2L, 3L), c(0L, 1L, 1L), 0L, c(0L, 1L, 1L, 2L, 2L),
                      c(0L, 1L, 2L, 2L, 3L, 3L))
)

# The same measurements with about `fraction` of the values (Gaussian components or symbols)
# made missing at random, and then every value of the nodes listed in `whole` (pairs c(tree,
# node)) as well.
em_hide <- function(obs, fraction, whole = list()) {
  obs <- lapply(obs, function(x) {
    x[stats::runif(length(x)) < fraction] <- NA
    x
  })
  for (w in whole) {
    if (is.matrix(obs[[w[1]]])) obs[[w[1]]][, w[2]] <- NA else obs[[w[1]]][w[2]] <- NA
  }
  obs
}

em_interface_control <- function(model) {
  list(type = if (is.null(model$emission)) "gaussian" else "discrete")
}

em_posterior <- function(model, trees) {
  .Call("quillon_posterior", model, trees, em_interface_control(model), PACKAGE = "quillon")
}

em_decode <- function(model, trees) {
  .Call("quillon_decode", model, trees, em_interface_control(model), PACKAGE = "quillon")
}

# n x K log-likelihoods of the nodes of one tree under every state (x: D x n or n codes, or a
# list of those for a product, which scores the sum of its parts). A Gaussian node is scored by
# the marginal density of its observed components, from the Cholesky factor of the sub-matrix of
# the covariance; a node without any observed value, or a missing symbol, scores 0 (likelihood
# 1) in every state, and so does a missing Poisson count in its column.
em_log_likelihoods <- function(model, x) {
  K <- length(model$init)
  if (!is.null(model$parts)) {
    scores <- Map(function(part, y) em_log_likelihoods(c(list(init = model$init), part), y),
                  model$parts, x)
    return(Reduce(`+`, scores))
  }
  if (!is.null(model$lambda)) {
    x <- as.matrix(x)
    L <- matrix(0, ncol(x), K)
    for (s in seq_len(K)) {
      for (d in seq_len(nrow(x))) {
        L[, s] <- L[, s] + ifelse(is.na(x[d, ]), 0, stats::dpois(x[d, ], model$lambda[s, d],
                                                                log = TRUE))
      }
    }
    return(L)
  }
  if (!is.null(model$emission)) {
    L <- matrix(log(t(model$emission[, ifelse(is.na(x), 1L, x), drop = FALSE])), length(x), K)
    L[is.na(x), ] <- 0
    return(L)
  }
  x <- as.matrix(x)
  L <- matrix(0, ncol(x), K)
  for (v in seq_len(ncol(x))) {
    o <- which(!is.na(x[, v]))
    if (length(o) == 0) next
    for (s in seq_len(K)) {
      R <- chol(model$sigma[o, o, s, drop = FALSE][, , 1])
      z <- backsolve(R, x[o, v] - model$mu[s, o], transpose = TRUE)
      L[v, s] <- -sum(z^2) / 2 - sum(log(diag(R))) - length(o) / 2 * log(2 * pi)
    }
  }
  L
}

# log P(states, observations) of every row of `states` (one assignment per row, by node), as
# score + offset: each node's likelihoods are scaled by their largest before entry_log_joint
# takes their logarithms, and offset sums the logarithms of the scales, so likelihoods far below
# the smallest double still score and a huge offset does not swamp the differences of scores.
em_scaled_log_joint <- function(model, parents, x, states) {
  L <- em_log_likelihoods(model, x)
  top <- apply(L, 1, max)
  transitions <- list(K = length(model$init), init = model$init, seq = model$trans_seq,
                      div = model$trans_div)
  list(score = entry_log_joint(transitions, states, parents, exp(L - top)), offset = sum(top))
}

em_log_joint <- function(model, parents, x, states) {
  joint <- em_scaled_log_joint(model, parents, x, states)
  joint$score + joint$offset
}

# Strain and parent strain of every node of a tree: the root's unbranched segment is strain 0;
# every daughter of a division (a node whose parent has two children) opens the next strain, in
# node order; other nodes continue their parent's. The root's parent strain is its own.
em_strains <- function(parents) {
  n <- length(parents)
  kids <- tabulate(parents, nbins = n)
  strain <- integer(n)
  opened <- 0L
  for (v in seq_len(n)[-1]) {
    if (kids[parents[v]] == 2) {
      opened <- opened + 1L
      strain[v] <- opened
    } else {
      strain[v] <- strain[parents[v]]
    }
  }
  cbind(strain, strain[pmax(parents, 1L)], deparse.level = 0)
}

em_control <- function(type = "gaussian", division = "exchangeable", covariance = "full",
                       tol = 0, max_iter = 1L, ridge = 0) {
  list(type = type, division = division, covariance = covariance, tol = tol,
       max_iter = as.integer(max_iter), ridge = ridge, verbose = FALSE, first_start = 1L,
       progress = NULL)
}

# One fit from one start; the first (only) element of the result.
em_fit <- function(start, trees, ...) {
  type <- if (is.null(start$emission)) "gaussian" else "discrete"
  .Call("quillon_fit", list(start), trees, em_control(type = type, ...), PACKAGE = "quillon")[[1]]
}

# Sum of w over the groups of index (1..size).
em_weighted_count <- function(index, w, size) {
  out <- numeric(size)
  s <- rowsum(w, index)
  out[as.integer(rownames(s))] <- s[, 1]
  out
}

# The exact E-step of one tree by summation over all K^n assignments: log-likelihood, node
# marginals g (n x K), expected counts of every parent -> only child move (K x K, parent state
# by child state) and of every division N[mother, first daughter, second daughter]; also the
# best assignment and by how much it beats the runner-up (Inf when there is none).
em_brute_estep <- function(model, parents, obs) {
  K <- length(model$init)
  n <- length(parents)
  states <- entry_all_assignments(n, K)
  joint <- em_scaled_log_joint(model, parents, obs, states)
  score <- joint$score
  top <- max(score)
  best <- which.max(score)
  w <- exp(score - top)
  total <- sum(w)
  w <- w / total
  g <- sapply(seq_len(K), function(s) colSums(w * (states == s)))
  g <- matrix(g, n, K)
  seq_counts <- numeric(K * K)
  div_counts <- numeric(K^3)
  for (p in seq_len(n)) {
    kids <- sort(which(parents == p))
    if (length(kids) == 1) {
      seq_counts <- seq_counts + em_weighted_count(states[, p] + (states[, kids] - 1) * K, w, K^2)
    } else if (length(kids) == 2) {
      index <- states[, p] + (states[, kids[1]] - 1) * K + (states[, kids[2]] - 1) * K^2
      div_counts <- div_counts + em_weighted_count(index, w, K^3)
    }
  }
  list(loglik = joint$offset + top + log(total), g = unname(g), root = g[1, ],
       seq = matrix(seq_counts, K, K), div = array(div_counts, c(K, K, K)),
       best = unname(states[best, ]), gap = top - max(score[-best], -Inf))
}

# The exact E-step of a forest: per-tree log-likelihoods, counts summed over the trees, the
# node marginals of all trees stacked in tree order, and every tree's own E-step.
em_brute_forest <- function(model, parents, obs) {
  per_tree <- Map(function(p, x) em_brute_estep(model, p, x), parents, obs)
  list(trees = per_tree, tree_loglik = vapply(per_tree, `[[`, numeric(1), "loglik"),
       loglik = sum(vapply(per_tree, `[[`, numeric(1), "loglik")),
       root = Reduce(`+`, lapply(per_tree, `[[`, "root")),
       seq = Reduce(`+`, lapply(per_tree, `[[`, "seq")),
       div = Reduce(`+`, lapply(per_tree, `[[`, "div")),
       g = do.call(rbind, lapply(per_tree, `[[`, "g")))
}

# Rows of counts scaled to sum to 1; a row without any count (no such transition anywhere in
# the data) is NA, as nothing determines it.
em_normalise_rows <- function(x) {
  sums <- rowSums(x)
  x <- x / sums
  x[sums == 0, ] <- NA
  x
}

# Measurements X (D x n, NA = missing) completed under one Gaussian state (mean mu, covariance
# S): every node's missing block u becomes mu_u + S_uo S_oo^-1 (x_o - mu_o), and cov sums
# w[v] (S_uu - S_uo S_oo^-1 S_ou) over the nodes, in the rows and columns of their missing block.
em_complete <- function(X, mu, S, w) {
  S <- as.matrix(S)
  cov <- matrix(0, nrow(X), nrow(X))
  for (v in which(colSums(is.na(X)) > 0)) {
    u <- which(is.na(X[, v]))
    o <- which(!is.na(X[, v]))
    if (length(o) == 0) {
      X[, v] <- mu
      cov <- cov + w[v] * S
      next
    }
    A <- S[u, o, drop = FALSE] %*% solve(S[o, o, drop = FALSE])
    X[u, v] <- mu[u] + A %*% (X[o, v] - mu[o])
    cov[u, u] <- cov[u, u] + w[v] * (S[u, u, drop = FALSE] - A %*% S[o, u, drop = FALSE])
  }
  list(x = X, cov = cov)
}

# The M-step from expected counts. stats: root, seq, div and g (all nodes stacked in tree
# order) of the E-step under `model`; obs: the measurements of the same trees (D x n matrices or
# code vectors). The variances that the ridge scales are over each measurement's observed values
# and divide by their number (not that minus 1). With missing values the update needs `model`:
# for a node in state s, its missing Gaussian components are completed by their conditional
# expectation given the observed ones under state s, and the scatter of s gets the node's
# conditional covariance of the missing block, weighted by g; an emission row is estimated from
# the nodes with a symbol, and a state without any weight there keeps its row.
em_reference_mstep <- function(stats, obs, K, division = "exchangeable", covariance = "full",
                               ridge = 0, M = 0, model = NULL) {
  div_rows <- t(vapply(seq_len(K), function(p) {
    N <- stats$div[p, , ]  # N[a, b]: first daughter a, second b
    row <- switch(division,
                  ordered = N,
                  exchangeable = (N + t(N)) / 2,
                  independent = {
                    q <- rowSums(N) + colSums(N)
                    outer(q, q)
                  })
    as.vector(t(row))  # column (a - 1) * K + b
  }, numeric(K * K)))
  old <- model
  model <- list(init = stats$root / sum(stats$root),
                trans_seq = em_normalise_rows(stats$seq),
                trans_div = em_normalise_rows(matrix(div_rows, K, K * K)))
  G <- stats$g
  W <- colSums(G)
  if (M > 0) {
    x <- unlist(obs)
    seen <- !is.na(x)
    model$emission <- t(vapply(seq_len(K), function(s) {
      w <- sum(G[seen, s])
      if (w == 0) return(old$emission[s, ])
      vapply(seq_len(M), function(m) sum(G[seen & x == m, s]), numeric(1)) / w
    }, numeric(M)))
    return(model)
  }
  X <- do.call(cbind, obs)
  D <- nrow(X)
  mu <- matrix(0, K, D)
  scatter <- array(0, c(D, D, K))
  for (s in seq_len(K)) {
    completed <- list(x = X, cov = matrix(0, D, D))
    if (anyNA(X)) completed <- em_complete(X, old$mu[s, ], old$sigma[, , s], G[, s])
    mu[s, ] <- drop(completed$x %*% G[, s]) / W[s]
    Z <- completed$x - mu[s, ]
    scatter[, , s] <- (Z * rep(G[, s], each = D)) %*% t(Z) + completed$cov
  }
  # (a measurement without any observed value has variance 0: the ridge adds nothing to it)
  var_d <- apply(X, 1, function(r) {
    r <- r[!is.na(r)]
    if (length(r) == 0) 0 else mean((r - mean(r))^2)
  })
  ridge_matrix <- ridge * diag(var_d, D)
  sigma <- array(0, c(D, D, K))
  for (s in seq_len(K)) {
    sigma[, , s] <- switch(covariance,
                           full = scatter[, , s] / W[s] + ridge_matrix,
                           diagonal = diag(diag(matrix(scatter[, , s], D, D)), D) / W[s] +
                             ridge_matrix,
                           tied = apply(scatter, c(1, 2), sum) / sum(W) + ridge_matrix)
  }
  model$mu <- mu
  model$sigma <- sigma
  model
}

# The reference result of `steps` EM steps from start: the log-likelihood of every E-step and
# the model after the last M-step.
em_reference_fit <- function(start, parents, obs, steps = 1, ...) {
  M <- if (is.null(start$emission)) 0 else ncol(start$emission)
  model <- start
  loglik <- numeric(0)
  for (i in seq_len(steps)) {
    stats <- em_brute_forest(model, parents, obs)
    loglik <- c(loglik, stats$loglik)
    model <- em_reference_mstep(stats, obs, length(start$init), M = M, model = model, ...)
  }
  final <- em_brute_forest(model, parents, obs)
  list(model = model, loglik = c(loglik, final$loglik), tree_loglik = final$tree_loglik)
}

# What differs between a fitted model and the reference, as messages (none when they agree):
# every entry must be within tol * (largest magnitude of the expected block). A transition row
# that no transition of its kind informs (NA in the reference) must still be a valid row:
# zeros or a distribution.
em_model_problems <- function(actual, expected, tol) {
  problems <- character(0)
  for (block in intersect(c("init", "trans_seq", "trans_div", "mu", "sigma", "emission"),
                         names(expected))) {
    e <- unname(expected[[block]])
    a <- unname(actual[[block]])
    if (block == "init") a <- as.numeric(a)
    if (!identical(dim(a), dim(e)) || length(a) != length(e)) {
      shape <- function(x) paste(if (is.null(dim(x))) length(x) else dim(x), collapse = " x ")
      problems <- c(problems, sprintf("%s has shape %s instead of %s", block, shape(a), shape(e)))
      next
    }
    open <- if (block %in% c("trans_seq", "trans_div")) is.na(e[, 1]) else logical(0)
    if (any(open)) {
      rows <- a[open, , drop = FALSE]
      sums <- rowSums(rows)
      if (!(all(is.finite(rows)) && all(rows >= 0) &&
              all(abs(sums) < 1e-12 | abs(sums - 1) < 1e-12))) {
        problems <- c(problems, sprintf("%s: an uninformed row is neither zeros nor a distribution",
                                        block))
      }
      a <- a[!open, , drop = FALSE]
      e <- e[!open, , drop = FALSE]
    }
    if (length(e) == 0) next
    worst <- max(abs(a - e)) / max(abs(e))
    if (!(is.finite(worst) && worst <= tol)) {
      problems <- c(problems, sprintf("%s: largest difference %.3g of the largest entry", block,
                                      worst))
    }
  }
  problems
}

em_expect_model <- function(actual, expected, tol, label) {
  problems <- em_model_problems(actual, expected, tol)
  expect(length(problems) == 0,
         sprintf("%s (tolerance %.3g): %s", label, tol, paste(problems, collapse = "; ")))
}

# A fit of one EM step from `start` (with the fit options in `opt`) against the M-step computed
# from the brute-force marginals `stats` of the same data: its model, and the log-likelihoods
# before and after the step.
em_expect_one_step <- function(fit, start, parents, obs, stats, opt, label) {
  K <- length(start$init)
  M <- if (is.null(start$emission)) 0 else ncol(start$emission)
  ref <- do.call(em_reference_mstep, c(list(stats, obs, K, M = M, model = start), opt))
  after <- em_brute_forest(ref, parents, obs)
  expect_equal(c(fit$loglik, fit$tree_loglik),
               c(stats$loglik, after$loglik, after$tree_loglik), tolerance = 1e-10,
               label = label)
  em_expect_model(fit$model, ref, 1e-10, label)
}

# --- Textbook Baum-Welch on chains (node u -> u + 1), scaled forward-backward ---------------

# Emission densities b[u, s] of a chain (u = node), from the Cholesky factor of each covariance.
em_chain_densities <- function(model, x) {
  K <- length(model$init)
  if (!is.null(model$emission)) return(t(model$emission[, x, drop = FALSE]))
  D <- nrow(x)
  sapply(seq_len(K), function(s) {
    R <- chol(matrix(model$sigma[, , s], D, D))
    z <- backsolve(R, x - model$mu[s, ], transpose = TRUE)
    exp(-colSums(z^2) / 2 - sum(log(diag(R))) - D / 2 * log(2 * pi))
  })
}

# One Baum-Welch step over several chains: the log-likelihood of model and the re-estimated
# init, trans_seq and emissions (full covariances, no ridge).
em_chain_baum_welch <- function(model, chains) {
  K <- length(model$init)
  A <- model$trans_seq
  gamma_all <- list()
  xi_sum <- matrix(0, K, K)
  root <- numeric(K)
  loglik <- 0
  for (x in chains) {
    b <- em_chain_densities(model, x)
    n <- nrow(b)
    alpha <- matrix(0, n, K)
    beta <- matrix(1, n, K)
    scale <- numeric(n)
    a <- model$init * b[1, ]
    scale[1] <- sum(a)
    alpha[1, ] <- a / scale[1]
    for (u in seq_len(n)[-1]) {
      a <- drop(alpha[u - 1, ] %*% A) * b[u, ]
      scale[u] <- sum(a)
      alpha[u, ] <- a / scale[u]
    }
    for (u in rev(seq_len(n - 1))) {
      beta[u, ] <- drop(A %*% (b[u + 1, ] * beta[u + 1, ])) / scale[u + 1]
    }
    gamma <- alpha * beta
    for (u in seq_len(n - 1)) {
      xi_sum <- xi_sum + outer(alpha[u, ], b[u + 1, ] * beta[u + 1, ]) * A / scale[u + 1]
    }
    root <- root + gamma[1, ]
    gamma_all[[length(gamma_all) + 1]] <- gamma
    loglik <- loglik + sum(log(scale))
  }
  gamma <- do.call(rbind, gamma_all)
  updated <- list(init = root / sum(root), trans_seq = xi_sum / rowSums(xi_sum))
  if (!is.null(model$emission)) {
    x <- unlist(chains)
    counts <- sapply(seq_len(ncol(model$emission)),
                     function(m) colSums(gamma[x == m, , drop = FALSE]))
    updated$emission <- counts / rowSums(counts)
  } else {
    X <- do.call(cbind, chains)
    D <- nrow(X)
    updated$mu <- t(X %*% gamma) / colSums(gamma)
    updated$sigma <- array(vapply(seq_len(K), function(s) {
      Z <- X - updated$mu[s, ]
      (Z %*% (gamma[, s] * t(Z))) / sum(gamma[, s])
    }, numeric(D * D)), c(D, D, K))
  }
  list(loglik = loglik, model = updated, gamma = gamma, xi = xi_sum)
}

# --- Simulated lineages ------------------------------------------------------------------------

# Parents of a lineage tree of n nodes grown cell by cell in breadth-first order: a cell is a run
# of 1 + Geometric(1 / cycle) nodes whose last node divides into two daughter cells; the tree is
# cut at n nodes (so the root may divide at once, and the last division may keep one daughter).
em_lineage_tree <- function(n, cycle) {
  parents <- integer(0)
  queue <- 0L
  while (length(parents) < n) {
    p <- queue[1]
    queue <- queue[-1]
    for (i in seq_len(1 + stats::rgeom(1, 1 / cycle))) {
      if (length(parents) == n) break
      parents <- c(parents, p)
      p <- length(parents)
    }
    queue <- c(queue, p, p)
  }
  parents
}

# Hidden states and Gaussian measurements (D x n) drawn from model on the tree given by parents.
em_simulate <- function(model, parents) {
  K <- length(model$init)
  n <- length(parents)
  states <- integer(n)
  states[1] <- sample.int(K, 1, prob = model$init)
  kids <- split(seq_len(n)[-1], parents[-1])
  for (p in as.integer(names(kids))) {
    k <- kids[[as.character(p)]]
    if (length(k) == 1) {
      states[k] <- sample.int(K, 1, prob = model$trans_seq[states[p], ])
    } else {
      pair <- sample.int(K * K, 1, prob = model$trans_div[states[p], ])
      states[k] <- c((pair - 1) %/% K + 1, (pair - 1) %% K + 1)
    }
  }
  D <- ncol(model$mu)
  noise <- vapply(seq_len(n), function(v) {
    drop(crossprod(chol(matrix(model$sigma[, , states[v]], D, D)), stats::rnorm(D)))
  }, numeric(D))
  list(states = states, obs = t(model$mu[states, , drop = FALSE]) + matrix(noise, D, n))
}
