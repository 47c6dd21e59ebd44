# The log-normal family: positive skewed measurements (intensities, areas), meanlog and sdlog
# of log x per state and column. Its log-likelihood is that of the values themselves (the
# normal one of log x less the sum of log x), so it compares with other families' fits of the
# same data.

lognormal_family <- column_family(list(
  name = "lognormal",
  title = "log-normal",
  parameters = c("meanlog", "sdlog"),
  native = c("meanlog", "sdlog"),
  support = "positive values",
  in_support = function(x) x > 0,
  domain = function(name, x) if (name == "sdlog") x > 0 else rep(TRUE, length(x)),
  domain_text = function(name) if (name == "sdlog") "positive" else "finite",
  discrete = FALSE,
  start = function(groups, x) {
    logs <- lapply(groups, log)
    list(meanlog = vapply(logs, mean, numeric(1)),
         sdlog = rep(pooled_spread(logs, log(x)), length(groups)))
  },
  density = function(x, theta) stats::dlnorm(x, theta$meanlog, theta$sdlog),
  draw = function(n, theta) stats::rlnorm(n, theta$meanlog, theta$sdlog),
  mean = function(theta) exp(theta$meanlog + theta$sdlog^2 / 2),
  spread = function(theta) {
    exp(theta$meanlog + theta$sdlog^2 / 2) * sqrt(expm1(theta$sdlog^2))
  },
  order_value = function(theta) theta$meanlog,
  own_spread = function(theta) theta$sdlog,
  overall_spread = function(x) sqrt(mean((log(x) - mean(log(x)))^2))
))

register_part_family("lognormal", lognormal_family)

# The pooled within-group standard deviation of the groups of a start, kept above a tenth of
# the spread of all values (runs of sorted values are narrower than the states will be).
pooled_spread <- function(groups, all) {
  within <- sum(vapply(groups, function(g) sum((g - mean(g))^2), numeric(1)))
  s <- sqrt(within / max(1, length(all) - length(groups)))
  overall <- if (length(all) > 1L) stats::sd(all) else 0
  max(s, 0.1 * overall, 1e-3)
}
