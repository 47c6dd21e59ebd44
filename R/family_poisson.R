# The Poisson family: counts (foci, puncta), rate lambda per state and column.

poisson_family <- column_family(list(
  name = "poisson",
  title = "Poisson",
  parameters = "lambda",
  native = "lambda",
  support = "whole numbers >= 0",
  in_support = function(x) x >= 0 & x == round(x),
  domain = function(name, x) x >= 0,
  domain_text = function(name) "non-negative",
  discrete = TRUE,
  # A state that starts on zeros only keeps a small rate, so that EM can still move it.
  start = function(groups, x) {
    floor <- 1e-3 * max(mean(x), 1)
    list(lambda = vapply(groups, function(g) max(mean(g), floor), numeric(1)))
  },
  density = function(x, theta) stats::dpois(x, theta$lambda),
  draw = function(n, theta) stats::rpois(n, theta$lambda),
  mean = function(theta) theta$lambda,
  spread = function(theta) sqrt(theta$lambda)
))

register_part_family("poisson", poisson_family)
