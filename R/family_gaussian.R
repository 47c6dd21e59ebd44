# The Gaussian family: every state emits a multivariate normal vector of the D measurements,
# mean mu[k, ] and covariance sigma[, , k]; a fit restricts the covariances to full, diagonal or
# tied (one matrix shared by all states).

gaussian_family <- list(
  name = "gaussian",
  title = "Gaussian model",
  arguments = c("mu", "sigma"),
  size = "D",
  fields = c("mu", "sigma"),
  covariance = TRUE,

  build = function(args, K) {
    if (is.null(args$mu) || is.null(args$sigma)) {
      stop("a Gaussian model needs both 'mu' and 'sigma'", call. = FALSE)
    }
    mu <- state_means(args$mu, K)
    list(D = ncol(mu), mu = mu, sigma = state_covariances(args$sigma, K, ncol(mu), colnames(mu)))
  },

  check_data = function(lineage) refuse_factors(lineage, lineage$measurements),

  data_size = function(lineage, start) length(lineage$measurements),

  measurements = function(model) colnames(model$mu),

  # A covariance matrix is symmetric.
  count = function(K, size, covariance) {
    K * size + switch(covariance,
                      full = K * size * (size + 1) / 2,
                      diagonal = K * size,
                      tied = size * (size + 1) / 2)
  },

  native_model = function(model) {
    list(mu = unname(model$mu), sigma = array(as.numeric(model$sigma), dim(model$sigma)))
  },

  native_obs = function(model, lineage, trees) {
    columns <- gaussian_columns(model, lineage)
    lapply(trees, function(t) unname(t(t$obs[, columns, drop = FALSE])))
  },

  read_native = function(m, start, shape) {
    K <- start$K
    D <- start$D
    mu <- shape(m$mu, c(K, D))
    colnames(mu) <- colnames(start$mu)
    sigma <- shape(m$sigma, c(D, D, K))
    # Re-estimated covariances are symmetric up to rounding; hmt_model wants them exactly so.
    for (k in seq_len(K)) sigma[, , k] <- (sigma[, , k] + t(sigma[, , k])) / 2
    list(mu = mu, sigma = sigma)
  },

  # By the means of the measurements in turn.
  order_keys = function(model) as.data.frame(unname(model$mu)),

  permute = function(model, perm) {
    list(mu = model$mu[perm, , drop = FALSE], sigma = model$sigma[, , perm, drop = FALSE])
  },

  default_start = function(lineage, X, K, seeded, covariance) {
    start_gaussian(X, K, seeded = seeded, covariance = covariance)
  },

  start_data = function(first, obs) {
    X <- t(do.call(cbind, obs))
    colnames(X) <- colnames(first$mu)
    X
  },

  random_start = function(first, data, covariance) {
    g <- start_gaussian(data, first$K, seeded = TRUE, covariance = covariance)
    dimnames(g$sigma) <- NULL
    g
  }
)

register_family(gaussian_family)

# The measurement columns of the lineage that the model reads, in the model's order, matched by
# name: its measurements are the column names of its means.
gaussian_columns <- function(model, lineage) {
  meas <- lineage$measurements
  wanted <- colnames(model$mu)
  absent <- setdiff(wanted, meas)
  if (length(absent) > 0L) {
    stop(sprintf("the model's measurement '%s' is not among the measurements of the data (%s)",
                 absent[1], if (length(meas) == 0L) "none" else paste(meas, collapse = ", ")),
         call. = FALSE)
  }
  refuse_factors(lineage, wanted)
  match(wanted, meas)
}
