# Starting models of a fit.

# The starting model of a fit when the user gives none.
#
# Gaussian: k-means on the pooled measurements (at most 20000 rows, evenly spaced; with missing
# values the rows of clustering_rows()), each measurement scaled by its standard deviation, so the
# start does not depend on the units; started from the means of K quantile groups along the first
# principal component, or from k-means++ seeds when a seed is given. States are ordered by the
# mean of the first measurement, and every state starts with the pooled within-cluster covariance
# (each variance at least 1% of the total variance of its column; only its diagonal for diagonal
# covariances).
# Discrete: the symbol frequencies, tilted towards a different range of symbol codes in every
# state (randomly perturbed instead when a seed is given).
# Both: the sticky probabilities of sticky_probabilities().
# The same lineage, K and seed always give the same model; the caller's random stream is left
# as it was.
default_start_model <- function(lineage, K, type, seed = NULL, division = "exchangeable",
                                covariance = "full") {
  family <- family_named(type)
  K <- state_count(K)
  if (K < 2L) stop("a model needs at least 2 hidden states", call. = FALSE)
  X <- do.call(rbind, lapply(unclass(lineage)$trees, `[[`, "obs"))
  if (ncol(X) == 0L) {
    stop("the lineage has no measurement columns", call. = FALSE)
  }
  p <- sticky_probabilities(K, division)
  with_seed(seed, {
    emission <- family$default_start(lineage, X, K, seeded = !is.null(seed),
                                     covariance = covariance)
    do.call(hmt_model, c(p, emission))
  })
}

# A uniform root distribution, 0.9 to stay in the parent's state along a cell's life, and 0.7
# for both daughters to take the mother's state, the rest spread evenly over the other pairs.
# With independent daughters the division is the product of one daughter distribution with
# itself, sqrt(0.7) on the mother's state, so that the start is of the model's own form.
sticky_probabilities <- function(K, division = "exchangeable") {
  trans_seq <- matrix(0.1 / (K - 1), K, K)
  diag(trans_seq) <- 0.9
  if (division == "independent") {
    Q <- matrix((1 - sqrt(0.7)) / (K - 1), K, K)
    diag(Q) <- sqrt(0.7)
    trans_div <- t(apply(Q, 1L, function(q) as.vector(t(outer(q, q)))))
  } else {
    same <- (seq_len(K) - 1L) * K + seq_len(K)
    trans_div <- matrix(0.3 / (K * K - 1), K, K * K)
    trans_div[cbind(seq_len(K), same)] <- 0.7
  }
  list(init = rep(1 / K, K), trans_seq = trans_seq, trans_div = trans_div)
}

start_gaussian <- function(X, K, seeded, covariance = "full") {
  spread <- apply(X, 2, stats::var, na.rm = TRUE)
  flat <- which(is.na(spread) | spread <= 0)
  if (length(flat) > 0L) {
    x <- X[!is.na(X[, flat[1]]), flat[1]]
    name <- colnames(X)[flat[1]]
    if (length(x) < 2L) {
      stop(sprintf("measurement '%s' has fewer than two observed values", name), call. = FALSE)
    }
    if (diff(range(x)) > 0) {
      stop(sprintf(paste("measurement '%s' varies too little for double precision (by %.3g);",
                         "rescale '%s' (multiply it by 1e%d, say)"), name, diff(range(x)), name,
                   -floor(log10(max(abs(x))))), call. = FALSE)
    }
    stop(sprintf("measurement '%s' does not vary, so it cannot inform a Gaussian model", name),
         call. = FALSE)
  }
  Xs <- clustering_rows(X, K)
  N <- nrow(Xs)
  if (N > 20000L) Xs <- Xs[unique(round(seq(1, N, length.out = 20000L))), , drop = FALSE]
  distinct <- unique(Xs)
  if (nrow(distinct) < K) {
    stop(sprintf("only %d distinct measurement values for %d states", nrow(distinct), K),
         call. = FALSE)
  }
  # Clustering in standard deviations of each measurement keeps the start free of units.
  Z <- sweep(sweep(Xs, 2, colMeans(Xs)), 2, sqrt(spread), "/")
  centers <- if (seeded) {
    kmeans_pp_seeds(Z, K)
  } else {
    axis <- svd(Z, nu = 0L, nv = 1L)$v[, 1]
    score <- drop(Z %*% axis)
    group <- ceiling(K * rank(score, ties.method = "first") / length(score))
    rowsum(Z, group) / as.vector(table(group))
  }
  fit <- tryCatch(suppressWarnings(stats::kmeans(Z, centers, iter.max = 30L)),
                  error = function(e) NULL)
  cluster <- if (is.null(fit)) {
    distance <- vapply(seq_len(K), function(k) rowSums(sweep(Z, 2, centers[k, ])^2),
                       numeric(nrow(Z)))
    max.col(-matrix(distance, nrow(Z)), ties.method = "first")
  } else {
    fit$cluster
  }
  # A cluster that lost every row keeps its centre.
  means <- matrix(NA_real_, K, ncol(X))
  counts <- tabulate(cluster, K)
  means[counts > 0L, ] <- rowsum(Xs, cluster) / counts[counts > 0L]
  empty <- which(counts == 0L)
  if (length(empty) > 0L) {
    means[empty, ] <- sweep(sweep(centers[empty, , drop = FALSE], 2, sqrt(spread), "*"), 2,
                            colMeans(Xs), "+")
  }
  residual <- Xs - means[cluster, , drop = FALSE]
  pooled <- crossprod(residual) / max(nrow(Xs) - K, 1)
  floor_var <- 0.01 * spread
  diag(pooled) <- pmax(diag(pooled), floor_var)
  if (covariance == "diagonal") pooled <- diag(diag(pooled), ncol(X))
  if (!positive_definite(pooled)) pooled <- pooled + diag(floor_var, ncol(X))
  order_states <- do.call(order, unname(as.data.frame(means)))
  mu <- means[order_states, , drop = FALSE]
  colnames(mu) <- colnames(X)
  sigma <- array(rep(pooled, K), c(ncol(X), ncol(X), K))
  list(mu = mu, sigma = sigma)
}

# The rows the start is made from: the complete rows, when they are at least half of the rows
# with any measurement and hold 2 K distinct rows; otherwise every row with a measurement, its
# gaps filled with the means of their columns (for the start only: EM scores the nodes by what
# was observed).
clustering_rows <- function(X, K) {
  observed <- !is.na(X)
  complete <- rowSums(!observed) == 0L
  some <- rowSums(observed) > 0L
  if (sum(complete) >= sum(some) / 2 && nrow(unique(X[complete, , drop = FALSE])) >= 2L * K) {
    return(X[complete, , drop = FALSE])
  }
  Xs <- X[some, , drop = FALSE]
  means <- colMeans(Xs, na.rm = TRUE)
  gap <- which(is.na(Xs), arr.ind = TRUE)
  Xs[gap] <- means[gap[, 2]]
  Xs
}

# k-means++ seeding: the first centre a random row, every further one a row drawn with
# probability proportional to its squared distance from the nearest centre so far.
kmeans_pp_seeds <- function(Z, K) {
  n <- nrow(Z)
  picked <- integer(K)
  picked[1] <- sample.int(n, 1L)
  d2 <- rowSums(sweep(Z, 2, Z[picked[1], ])^2)
  for (k in seq_len(K)[-1]) {
    # At least K distinct rows exist, so some row is still away from every centre.
    picked[k] <- sample.int(n, 1L, prob = d2)
    d2 <- pmin(d2, rowSums(sweep(Z, 2, Z[picked[k], ])^2))
  }
  Z[picked, , drop = FALSE]
}

start_emission <- function(codes, K, M, seeded) {
  freq <- tabulate(codes, M) / max(1, sum(!is.na(codes))) + 0.01
  position <- if (M > 1L) (seq_len(M) - 1) / (M - 1) else 0.5
  rows <- lapply(seq_len(K), function(k) {
    tilt <- if (seeded) stats::runif(M, 0.5, 1.5) else exp(-2 * abs(position - (k - 0.5) / K))
    w <- freq * tilt
    w / sum(w)
  })
  do.call(rbind, rows)
}

# The starts of a fit: `first` (the default start or the user's) and n_starts - 1 random ones,
# each drawn on its own random stream. `data` are the measurements in the first model's terms:
# an n x D matrix (Gaussian) or the symbol codes of the model (discrete).
fit_starts <- function(first, data, n_starts, division, covariance, user) {
  seeds <- sample.int(.Machine$integer.max, n_starts - 1L, replace = TRUE)
  others <- lapply(seeds, function(seed) {
    with_seed(seed, random_start(first, data, division, covariance, user))
  })
  c(list(first), others)
}

# A random start: its own emission from the data (Gaussian: k-means from k-means++ seeds and
# the pooled within-cluster covariance; discrete: randomly tilted symbol frequencies), and
# root, transition and division probabilities drawn around the sticky ones. Probabilities that
# a user's start sets to zero stay zero.
random_start <- function(first, data, division, covariance, user) {
  K <- first$K
  p <- sticky_probabilities(K, division)
  allow <- if (user) first else lapply(p, function(x) x + 1)
  init <- dirichlet_near(p$init * (allow$init > 0))
  trans_seq <- t(vapply(seq_len(K), function(k) {
    dirichlet_near(p$trans_seq[k, ] * (allow$trans_seq[k, ] > 0))
  }, numeric(K)))
  trans_div <- t(vapply(seq_len(K), function(k) {
    division_near(p$trans_div[k, ], allow$trans_div[k, ] > 0, K, division)
  }, numeric(K * K)))
  do.call(hmt_model, c(list(init = init, trans_seq = trans_seq, trans_div = trans_div),
                       family_of(first)$random_start(first, data, covariance)))
}

# A random probability vector near p: Dirichlet with mean p, mixed with a tenth of p so that no
# entry of p that is positive comes out as zero. Zeros of p stay zero; a zero vector stays zero.
dirichlet_near <- function(p, concentration = 20) {
  live <- which(p > 0)
  if (length(live) == 0L) return(p)
  centre <- p[live] / sum(p[live])
  g <- stats::rgamma(length(live), shape = concentration * centre)
  out <- numeric(length(p))
  out[live] <- if (sum(g) > 0) 0.9 * g / sum(g) + 0.1 * centre else centre
  out
}

# One row of a random division matrix near the row p of sticky probabilities, zero where
# `allow` is FALSE, in the form of the division model: any distribution over ordered pairs;
# symmetric in the daughters (exchangeable); or the product of one daughter distribution with
# itself (independent).
division_near <- function(p, allow, K, division) {
  if (division == "ordered") return(dirichlet_near(p * allow))
  first <- rep(seq_len(K), each = K)
  second <- rep(seq_len(K), times = K)
  if (division == "independent") {
    # p is a product q q'; a daughter state is allowed when some allowed pair has it.
    q <- sqrt(p[(seq_len(K) - 1L) * K + seq_len(K)])
    q <- q / sum(q)
    used <- tabulate(c(first[allow], second[allow]), K) > 0
    q <- dirichlet_near(q * used)
    return(as.vector(t(outer(q, q))))
  }
  # Exchangeable: a draw over unordered pairs, each split evenly over its allowed orders.
  unordered <- first <= second
  swap <- (second - 1L) * K + first
  mass <- ifelse(unordered, p * allow + ifelse(first < second, p[swap] * allow[swap], 0), 0)
  drawn <- dirichlet_near(mass)
  out <- numeric(K * K)
  for (j in which(unordered & drawn > 0)) {
    orders <- unique(c(j, swap[j]))
    orders <- orders[allow[orders]]
    out[orders] <- drawn[j] / length(orders)
  }
  out
}
