# The gamma family: positive skewed measurements, shape and rate per state and column (mean
# shape / rate).

gamma_family <- column_family(list(
  name = "gamma",
  title = "gamma",
  parameters = c("shape", "rate"),
  native = c("shape", "rate"),
  support = "positive values",
  in_support = function(x) x > 0,
  domain = function(name, x) x > 0,
  domain_text = function(name) "positive",
  discrete = FALSE,
  start = function(groups, x) gamma_start(groups, x),
  density = function(x, theta) stats::dgamma(x, theta$shape, theta$rate),
  draw = function(n, theta) stats::rgamma(n, theta$shape, theta$rate),
  mean = function(theta) theta$shape / theta$rate,
  spread = function(theta) sqrt(theta$shape) / theta$rate,
  # The coefficient of variation, about the spread of log x when it is small.
  own_spread = function(theta) 1 / sqrt(theta$shape),
  overall_spread = function(x) sqrt(mean((log(x) - mean(log(x)))^2))
))

register_part_family("gamma", gamma_family)

# One shape for all states, from the pooled coefficient of variation of the groups.
gamma_start <- function(groups, x) {
  means <- vapply(groups, mean, numeric(1))
  cv <- pooled_spread(lapply(groups, function(g) g / mean(g)), x / mean(x))
  shape <- min(max(1 / cv^2, 0.1), 1e4)
  list(shape = rep(shape, length(groups)), rate = shape / means)
}
