# The von Mises family: angles in radians (directions of motion), mean direction mu and
# concentration kappa per state and column.

vonmises_family <- column_family(list(
  name = "vonmises",
  title = "von Mises",
  parameters = c("mu", "kappa"),
  native = c("mu", "kappa"),
  support = "finite angles in radians",
  in_support = function(x) is.finite(x),
  domain = function(name, x) if (name == "kappa") x >= 0 else rep(TRUE, length(x)),
  domain_text = function(name) if (name == "kappa") "non-negative" else "finite",
  discrete = FALSE,
  start = function(groups, x) {
    mu <- vapply(groups, function(g) atan2(mean(sin(g)), mean(cos(g))), numeric(1))
    resultant <- sum(vapply(seq_along(groups), function(k) {
      sum(cos(groups[[k]] - mu[k]))
    }, numeric(1))) / length(x)
    list(mu = mu, kappa = rep(concentration(min(resultant, 0.95)), length(groups)))
  },
  density = function(x, theta) {
    exp(theta$kappa * (cos(x - theta$mu) - 1)) /
      (2 * pi * besselI(theta$kappa, 0, expon.scaled = TRUE))
  },
  draw = function(n, theta) draw_vonmises(n, theta$mu, theta$kappa),
  mean = function(theta) theta$mu,
  spread = function(theta) circular_sd(theta$kappa),
  own_spread = function(theta) circular_sd(theta$kappa),
  overall_spread = function(x) sqrt(-2 * log(max(sqrt(mean(cos(x))^2 + mean(sin(x))^2), 1e-300))),

  # The mean direction of the states' directions weighted by the posterior.
  fitted = function(prob, means) {
    as.numeric(atan2(prob %*% sin(means), prob %*% cos(means)))
  },
  residual = function(observed, fitted) atan2(sin(observed - fitted), cos(observed - fitted))
))

register_part_family("vonmises", vonmises_family)

# The circular standard deviation of a von Mises distribution of concentration kappa.
circular_sd <- function(kappa) {
  r <- if (kappa > 0) besselI(kappa, 1, TRUE) / besselI(kappa, 0, TRUE) else 0
  if (r > 0) sqrt(-2 * log(r)) else pi
}

# The concentration whose mean resultant length is r (Best and Fisher's approximation).
concentration <- function(r) {
  if (r < 0.53) return(2 * r + r^3 + 5 * r^5 / 6)
  if (r < 0.85) return(-0.4 + 1.39 * r + 0.43 / (1 - r))
  1 / (r^3 - 4 * r^2 + 3 * r)
}

# n angles from the von Mises distribution by Best and Fisher's rejection sampler, in
# (-pi, pi].
draw_vonmises <- function(n, mu, kappa) {
  if (kappa < 1e-8) return(stats::runif(n, -pi, pi))
  tau <- 1 + sqrt(1 + 4 * kappa^2)
  rho <- (tau - sqrt(2 * tau)) / (2 * kappa)
  r <- (1 + rho^2) / (2 * rho)
  out <- numeric(n)
  done <- 0L
  while (done < n) {
    m <- n - done
    u1 <- stats::runif(m)
    u2 <- stats::runif(m)
    u3 <- stats::runif(m)
    z <- cos(pi * u1)
    f <- (1 + r * z) / (r + z)
    c <- kappa * (r - f)
    keep <- c * (2 - c) - u2 > 0 | log(c / u2) + 1 - c >= 0
    theta <- sign(u3 - 0.5) * acos(pmin(pmax(f, -1), 1))
    theta <- theta[keep]
    if (length(theta) > 0L) {
      out[done + seq_along(theta)] <- theta
      done <- done + length(theta)
    }
  }
  atan2(sin(out + mu), cos(out + mu))
}
