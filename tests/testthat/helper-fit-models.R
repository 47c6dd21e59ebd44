# Models shared by the fitting, decoding and method tests.

# Three well-separated Gaussian states in two measurements; cells mostly keep their state,
# and divisions mostly pass the mother's state to both daughters.
three_state_model <- function() {
  trans_div <- matrix(0.02, 3, 9)
  trans_div[1, c(1, 2)] <- c(0.7, 0.16)
  trans_div[2, c(5, 6)] <- c(0.6, 0.26)
  trans_div[3, c(9, 7)] <- c(0.8, 0.06)
  hmt_model(
    init = c(0.5, 0.3, 0.2),
    trans_seq = matrix(c(0.90, 0.06, 0.04,
                         0.05, 0.90, 0.05,
                         0.03, 0.07, 0.90), 3, byrow = TRUE),
    trans_div = trans_div,
    mu = matrix(c(0, 0,
                  6, 0,
                  0, 6), 3, byrow = TRUE, dimnames = list(NULL, c("size", "intensity"))),
    sigma = diag(2)
  )
}

# Two Gaussian states in one measurement, for small quick fits.
two_state_model <- function() {
  hmt_model(
    init = c(0.6, 0.4),
    trans_seq = matrix(c(0.85, 0.15, 0.2, 0.8), 2, byrow = TRUE),
    trans_div = matrix(c(0.6, 0.2, 0.1, 0.1,
                         0.1, 0.1, 0.2, 0.6), 2, byrow = TRUE),
    mu = matrix(c(0, 4), 2, dimnames = list(NULL, "size")),
    sigma = c(1, 1)
  )
}

# Two states emitting three symbols.
discrete_model <- function() {
  hmt_model(
    init = c(0.5, 0.5),
    trans_seq = matrix(c(0.9, 0.1, 0.1, 0.9), 2, byrow = TRUE),
    trans_div = matrix(c(0.7, 0.1, 0.1, 0.1,
                         0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
    emission = matrix(c(0.8, 0.15, 0.05,
                        0.05, 0.15, 0.8), 2, byrow = TRUE)
  )
}

# The relabelling of fitted states that agrees best with the true states: perm[k] is the fitted
# state that plays true state k.
label_matching <- function(truth, fitted, K) {
  perms <- all_permutations(K)
  agree <- apply(perms, 1, function(p) sum(p[truth] == fitted))
  perms[which.max(agree), ]
}

all_permutations <- function(K) {
  if (K == 1L) return(matrix(1L, 1, 1))
  smaller <- all_permutations(K - 1L)
  do.call(rbind, lapply(seq_len(K), function(first) {
    cbind(first, matrix(setdiff(seq_len(K), first)[smaller], nrow(smaller)))
  }))
}

# The decoded state of every simulated node, matched by tree and node id.
decoded_for <- function(sim, decoded) {
  decoded$state[match(paste(sim$tree, sim$node), paste(decoded$tree, decoded$node))]
}

# Every entry of actual within tol of expected (an absolute bound on the largest difference).
expect_close <- function(actual, expected, tol) {
  actual <- unname(as.matrix(actual))
  expected <- unname(as.matrix(expected))
  expect_identical(dim(actual), dim(expected))
  worst <- max(abs(actual - expected))
  expect(worst <= tol, sprintf("largest difference %.4g is above %.4g", worst, tol))
  invisible(actual)
}

# hmt_fit on the small data most tests use: a fit of a handful of trees has more free
# parameters than a tenth of its nodes, which hmt_fit rightly warns about, and data frames
# without 'measurements' announce the columns chosen. Neither is what these tests are about.
fit_small <- function(...) {
  withCallingHandlers(hmt_fit(...),
                      quillon_many_parameters = function(w) invokeRestart("muffleWarning"),
                      quillon_measurements_chosen = function(m) invokeRestart("muffleMessage"))
}
