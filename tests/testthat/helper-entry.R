# Builders for direct .Call tests of the entry points, and independent computations to compare
# them with: exhaustive search and summation over every hidden-state assignment of a small tree,
# and a textbook Viterbi on a chain.

# Pair index of first child in state a and second child in state b (1-based): (a - 1) * K + b.
entry_pair_tables <- function(K) {
  pairs <- seq_len(K * K)
  first <- (pairs - 1) %/% K + 1
  second <- (pairs - 1) %% K + 1
  list(pairMarginalIndex = matrix(pairs, K, K, byrow = TRUE),
       pairPermutation = as.integer((second - 1) * K + first),
       pairTable = cbind(first, second))
}

# A random model with K states; Gaussian with D components, or discrete with M symbols.
entry_model <- function(K, D = 1, M = 0) {
  rows <- function(r, c) {
    x <- matrix(stats::runif(r * c, 0.1, 1), r, c)
    x / rowSums(x)
  }
  sigma <- array(0, c(D, D, K))
  for (s in seq_len(K)) {
    a <- matrix(stats::rnorm(D * D), D, D)
    sigma[, , s] <- crossprod(a) + diag(D)
  }
  list(K = K, D = D, M = M, init = rows(1, K)[1, ], seq = rows(K, K), div = rows(K, K * K),
       mu = matrix(stats::rnorm(D * K, sd = 2), D, K), sigma = sigma,
       emission = if (M > 0) rows(K, M) else matrix(0, K, 0))
}

# The 17 decoding arguments in call order.
entry_ms_args <- function(model, obs, ids, parents, mode = if (model$M > 0) "d" else "c") {
  tables <- entry_pair_tables(model$K)
  continuous <- mode == "c"
  list(initProb = matrix(model$init, model$K, model$K, byrow = TRUE), transMatSeq = model$seq,
       transMatDiv = model$div, emission = model$emission, observations = obs, nodeIds = ids,
       parentIds = parents, mode = mode, K = as.integer(model$K),
       C = as.integer(model$K^2), N = length(ids), D = if (continuous) as.integer(model$D) else 0L,
       sigma = if (continuous) model$sigma else numeric(0), mu = model$mu,
       pairMarginalIndex = tables$pairMarginalIndex, pairPermutation = tables$pairPermutation,
       M = as.integer(model$M))
}

# The 18 training (and posterior) arguments in call order; obs, ids and parents are lists.
entry_bm_args <- function(model, obs, ids, parents, mode = if (model$M > 0) "d" else "c") {
  tables <- entry_pair_tables(model$K)
  continuous <- mode == "c"
  list(initProb = matrix(model$init, model$K, model$K, byrow = TRUE), transMatSeq = model$seq,
       transMatDiv = model$div, emission = model$emission, observations = obs, nodeIds = ids,
       parentIds = parents, pairMarginalIndex = tables$pairMarginalIndex,
       pairPermutation = tables$pairPermutation, mode = mode, pairTable = tables$pairTable,
       K = as.integer(model$K), C = as.integer(model$K^2), T = length(ids),
       D = if (continuous) as.integer(model$D) else 0L, M = as.integer(model$M),
       sigma = if (continuous) model$sigma else numeric(0), mu = model$mu)
}

entry_call <- function(name, args) {
  do.call(.Call, c(list(name), unname(args), list(PACKAGE = "quillon")))
}

# The decoded states by node id, from the flat "maxPath" rows {node, state, strain, parent strain}.
entry_decoded_states <- function(result) {
  rows <- matrix(result$maxPath, ncol = 4, byrow = TRUE)
  rows[order(rows[, 1]), 2]
}

# n x K likelihoods of every node under every state.
entry_likelihoods <- function(model, obs) {
  if (model$M > 0) return(t(model$emission[, obs, drop = FALSE]))
  D <- model$D
  sapply(seq_len(model$K), function(s) {
    S <- matrix(model$sigma[, , s], D, D)
    z <- obs - model$mu[, s]
    q <- colSums(z * (solve(S) %*% z))
    exp(-q / 2) / sqrt((2 * pi)^D * det(S))
  })
}

# log P(states, observations) for every row of `states` (one assignment per row, columns by node
# id); parents[u] is the parent of node u (0 for the root).
entry_log_joint <- function(model, states, parents, lik) {
  K <- model$K
  n <- length(parents)
  total <- log(model$init[states[, 1]])
  for (u in seq_len(n)) total <- total + log(lik[cbind(u, states[, u])])
  for (p in seq_len(n)) {
    kids <- sort(which(parents == p))
    if (length(kids) == 1) {
      total <- total + log(model$seq[cbind(states[, p], states[, kids])])
    } else if (length(kids) == 2) {
      pair <- (states[, kids[1]] - 1) * K + states[, kids[2]]
      total <- total + log(model$div[cbind(states[, p], pair)])
    }
  }
  total
}

entry_all_assignments <- function(n, K) {
  as.matrix(expand.grid(rep(list(seq_len(K)), n)))
}

# Exhaustive answers for a small tree: the best assignment, its score and the runner-up's, the
# node marginals and the log-likelihood.
entry_brute_force <- function(model, parents, lik) {
  states <- entry_all_assignments(length(parents), model$K)
  score <- entry_log_joint(model, states, parents, lik)
  best <- which.max(score)
  weight <- exp(score - max(score))
  marginals <- sapply(seq_len(model$K), function(s) colSums(weight * (states == s)))
  list(best = unname(states[best, ]), gap = max(score) - max(score[-best]),
       marginals = unname(marginals / sum(weight)),
       loglik = max(score) + log(sum(weight)))
}

# Textbook Viterbi on the chain 1 -> 2 -> ... -> n, in natural logarithms.
entry_viterbi_chain <- function(model, lik) {
  n <- nrow(lik)
  K <- model$K
  delta <- log(model$init) + log(lik[1, ])
  back <- matrix(0L, n, K)
  for (u in seq_len(n)[-1]) {
    cand <- delta + log(model$seq)  # cand[i, j]: from state i to state j
    back[u, ] <- apply(cand, 2, which.max)
    delta <- apply(cand, 2, max) + log(lik[u, ])
  }
  path <- integer(n)
  path[n] <- which.max(delta)
  for (u in rev(seq_len(n)[-1])) path[u - 1] <- back[u, path[u]]
  path
}

# A random tree of n nodes whose root has one child and no node has more than two children; ids
# follow a random order in which every parent comes before its children. Returns parents by id.
entry_random_tree <- function(n) {
  parents <- c(0L, 1L)
  for (u in seq_len(n)[-(1:2)]) {
    kids <- tabulate(parents[-1], nbins = u - 1)
    open <- which(kids < 2 & seq_len(u - 1) != 1)
    parents[u] <- open[sample.int(length(open), 1)]
  }
  parents
}

# A random listing of the nodes in which every parent comes before its children.
entry_listing_order <- function(parents) {
  listed <- 1L
  while (length(listed) < length(parents)) {
    ready <- setdiff(which(parents %in% listed), listed)
    listed <- c(listed, ready[sample.int(length(ready), 1)])
  }
  listed
}

# Training without its progress text in the test output.
entry_train <- function(args) {
  result <- NULL
  utils::capture.output(result <- entry_call("RWrapperBM", args))
  result
}

entry_train_or_call <- function(entry, args) {
  if (entry == "RWrapperBM") entry_train(args) else entry_call(entry, args)
}
