# States of a Gaussian fit that sit on a single value of a measurement (see the section on
# states on a single value in ?hmt_fit). The fitted variances pick the few states worth a look
# at no cost; only then does one posterior pass weigh the values those states sit on.

# A state's variance of a measurement, less the ridge, at most this share of the measurement's
# variance is at the ridge floor: nothing but rounding separates its nodes.
floor_share <- 1e-6
# A state whose variance is at most this share of the measurement's (a standard deviation
# within about 3% of the measurement's) and that puts at least `single_weight` of its posterior
# weight on one value sits on that value.
narrow_share <- 1e-3
single_weight <- 0.99

# The warning of class "quillon_degenerate_state" for the fit's states on a single value, or
# NULL when there are none: the Gaussian family's screen (a symbol distribution is not a
# density). Tied covariances never give one: a tied covariance pools the spread of every state.
degenerate_condition <- function(fit) {
  model <- fit$model
  if (identical(fit$covariance, "tied")) return(NULL)
  columns <- gaussian_columns(model, fit$lineage)
  X <- measurement_values(fit$lineage, columns)
  variances <- t(matrix(apply(model$sigma, 3L, diag), model$D))
  # A variance is at most a quarter of the square of the range: states wider, with room for
  # rounding, than the narrow share of that bound are not narrow, and the exact variances of
  # the columns (two more passes over them) are not needed.
  bound <- map_columns(X, function(x) (max(x, na.rm = TRUE) - min(x, na.rm = TRUE))^2 / 4)
  if (all(variances > 2 * (fit$control$ridge + narrow_share) * rep(bound, each = model$K))) {
    return(NULL)
  }
  # The overall variance the ridge is scaled by: over the observed values, divided by their
  # number.
  overall <- map_columns(X, function(x) {
    if (anyNA(x)) x <- x[!is.na(x)]
    mean((x - mean(x))^2)
  })
  # K x D: every state's variance of every measurement, less the ridge.
  own <- variances - rep(fit$control$ridge * overall, each = model$K)
  single_value_condition(fit, X, own / rep(overall, each = model$K))
}

# The same screen for a one-column family of positive or circular values: `spread` (K x d) is
# every state's spread of every column, in the units of the column's own (the standard
# deviation of log x, of x, or the circular one), whose square plays the variance's part.
spread_condition <- function(fit, columns, spread, overall) {
  X <- measurement_values(fit$lineage, columns)
  single_value_condition(fit, X, (spread / rep(overall, each = nrow(spread)))^2)
}

# The given measurement columns (names or positions) of all trees, one matrix; the lineage's own
# matrix when it has a single tree and those are all its columns, in order.
measurement_values <- function(lineage, columns) {
  trees <- unclass(lineage)$trees
  own <- trees[[1]]$obs
  at <- if (is.character(columns)) match(columns, colnames(own)) else columns
  every <- identical(as.integer(at), seq_len(ncol(own)))
  pick <- function(t) if (every) t$obs else t$obs[, columns, drop = FALSE]
  if (length(trees) == 1L) pick(trees[[1]]) else do.call(rbind, lapply(trees, pick))
}

# The warning for the states whose variance of a column, as a share of the column's (`share`,
# K x d), is near zero and that put nearly all their weight on one value of X, or NULL.
single_value_condition <- function(fit, X, share) {
  model <- fit$model
  narrow <- which(share <= narrow_share, arr.ind = TRUE)
  if (nrow(narrow) == 0L) return(NULL)
  seen <- !is.na(X)
  prob <- node_posteriors(fit)
  found <- lapply(sort(unique(narrow[, 2L])), function(j) {
    states <- narrow[narrow[, 2L] == j, 1L]
    x <- X[seen[, j], j]
    values <- unique(x)
    # The posterior weight of every state on every distinct value.
    weight <- rowsum(prob[seen[, j], states, drop = FALSE], match(x, values), reorder = FALSE)
    total <- colSums(weight)
    top <- apply(weight, 2L, which.max)
    at_floor <- share[states, j] <= floor_share
    single <- weight[cbind(top, seq_along(states))] >= single_weight * total
    keep <- at_floor | single
    data.frame(state = states, column = colnames(X)[j], share = total / length(x),
               value = values[top], at_floor = at_floor, single = single)[keep, , drop = FALSE]
  })
  found <- do.call(rbind, found)
  if (nrow(found) == 0L) return(NULL)
  found <- found[order(found$state), , drop = FALSE]
  what <- sprintf("state %d sits on %s of '%s' (%s) for %s of the nodes; %s", found$state,
                  ifelse(found$single, "a single value", "nearly a single value"), found$column,
                  format_value(found$value), format_share(found$share),
                  ifelse(found$at_floor, "its variance is at the ridge floor",
                         "its variance is nearly zero"))
  message <- paste0(paste(what, collapse = "; "), ". Such a state scores its nodes by a ",
                    "spike that inflates the log-likelihood and BIC: drop or transform the ",
                    "measurement, or model the value on its own (see 'States on a single ",
                    "value' in ?hmt_fit)")
  warningCondition(message, class = "quillon_degenerate_state", state = found$state,
                   column = found$column, share = found$share, value = found$value)
}

# The node posteriors of a fit in internal order; of the whole model for a part of a mixed one.
node_posteriors <- function(fit) {
  whole <- fit
  while (!is.null(whole$whole)) whole <- whole$whole
  native_posterior(whole$model, whole$lineage)$prob
}

format_value <- function(x) vapply(x, format, character(1), digits = 4)

format_share <- function(x) paste0(vapply(signif(100 * x, 2), format, character(1)), "%")
