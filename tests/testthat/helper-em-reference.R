# Reference computations for maximum-likelihood EM through quillon_fit: the exact E-step of a
# small forest by summing over every hidden-state assignment (built on entry_log_joint and
# entry_all_assignments of helper-entry.R), the M-step written out from its definition, and a
# textbook scaled forward-backward / Baum-Welch step on chains that shares no code with either.
#
# Models are in the layout of quillon_fit: list(init, trans_seq, trans_div, mu = K x D (row =
# state), sigma = D x D x K) or list(init, trans_seq, trans_div, emission = K x M).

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
# by child state) and of every division N[mother, first daughter, second daughter].
em_brute_estep <- function(model, parents, obs) {
  em <- em_entry_model(model)
  K <- em$K
  n <- length(parents)
  states <- entry_all_assignments(n, K)
  # (entry_likelihoods simplifies a single node's likelihoods to a vector)
  lik <- matrix(entry_likelihoods(em, obs), n, K)
  score <- entry_log_joint(em, states, parents, lik)
  top <- max(score)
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
  list(loglik = top + log(total), g = unname(g), root = g[1, ],
       seq = matrix(seq_counts, K, K), div = array(div_counts, c(K, K, K)))
}

# The exact E-step of a forest: per-tree log-likelihoods, counts summed over the trees, and the
# node marginals of all trees stacked in tree order.
em_brute_forest <- function(model, parents, obs) {
  per_tree <- Map(function(p, x) em_brute_estep(model, p, x), parents, obs)
  list(tree_loglik = vapply(per_tree, `[[`, numeric(1), "loglik"),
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

# The M-step from expected counts. stats: root, seq, div and g (all nodes stacked in tree
# order); obs: the measurements of the same trees (D x n matrices or code vectors). The
# variances that the ridge scales divide by the number of nodes N (not N - 1).
em_reference_mstep <- function(stats, obs, K, division = "exchangeable", covariance = "full",
                               ridge = 0, M = 0) {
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
  model <- list(init = stats$root / sum(stats$root),
                trans_seq = em_normalise_rows(stats$seq),
                trans_div = em_normalise_rows(matrix(div_rows, K, K * K)))
  G <- stats$g
  W <- colSums(G)
  if (M > 0) {
    x <- unlist(obs)
    model$emission <- t(vapply(seq_len(K), function(s) {
      vapply(seq_len(M), function(m) sum(G[x == m, s]), numeric(1)) / W[s]
    }, numeric(M)))
    return(model)
  }
  X <- do.call(cbind, obs)
  D <- nrow(X)
  mu <- t(X %*% G) / W
  scatter <- array(0, c(D, D, K))
  for (s in seq_len(K)) {
    Z <- X - mu[s, ]
    scatter[, , s] <- (Z * rep(G[, s], each = D)) %*% t(Z)
  }
  var_d <- rowMeans((X - rowMeans(X))^2)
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
    model <- em_reference_mstep(stats, obs, length(start$init), M = M, ...)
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
