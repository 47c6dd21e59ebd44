# The negative binomial family: counts more spread than a Poisson's, mean mu and size per state
# and column (variance mu + mu^2 / size, as stats::dnbinom(x, size, mu = mu)).

negbin_family <- column_family(list(
  name = "negbin",
  title = "negative binomial",
  parameters = c("mu", "size"),
  native = c("mu", "size"),
  support = "whole numbers >= 0",
  in_support = function(x) x >= 0 & x == round(x),
  domain = function(name, x) if (name == "size") x > 0 else x >= 0,
  domain_text = function(name) if (name == "size") "positive" else "non-negative",
  discrete = TRUE,
  # Every state starts from the size of all the counts: cutting them into runs leaves each run
  # less spread than the states will be.
  start = function(groups, x) {
    m <- mean(x)
    v <- if (length(x) > 1L) stats::var(x) else m
    size <- if (v > 1.01 * m && m > 0) m^2 / (v - m) else 100
    floor <- 1e-3 * max(m, 1)
    mu <- vapply(groups, function(g) max(mean(g), floor), numeric(1))
    list(mu = mu, size = rep(min(max(size, 0.01), 1e4), length(groups)))
  },
  density = function(x, theta) stats::dnbinom(x, size = theta$size, mu = theta$mu),
  draw = function(n, theta) stats::rnbinom(n, size = theta$size, mu = theta$mu),
  mean = function(theta) theta$mu,
  spread = function(theta) sqrt(theta$mu + theta$mu^2 / theta$size)
))

register_part_family("negbin", negbin_family)
