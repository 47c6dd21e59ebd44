# Starting models of a fit.

# The starting model of a fit when the user gives none: the default start of the family's
# emissions (Gaussian: start_gaussian(); discrete: start_emission()) with the sticky
# probabilities of sticky_probabilities(). The same lineage, K and seed always give the same
# model; the caller's random stream is left as it was.
default_start_model <- function(lineage, K, type, seed = NULL, division = "exchangeable",
                                covariance = "full") {
  family <- family_named(type)
  K <- state_count(K)
  if (K < 2L) stop("a model needs at least 2 hidden states", call. = FALSE)
  X <- measurement_values(lineage, colnames(unclass(lineage)$trees[[1]]$obs))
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
