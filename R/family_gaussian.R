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
  native_type = function(model) "gaussian",
  as_arguments = function(model) unclass(model)[intersect(c("mu", "sigma"), names(model))],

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

  # The lineage's own n x D matrices are read by the entry points, in these columns.
  native_columns = function(model, lineage) gaussian_columns(model, lineage),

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
  },

  degenerate = function(fit) degenerate_condition(fit),

  impossible_nodes = function(model, lineage) NULL,

  # Means without names, which would be copied into every draw, and the Cholesky factors. An
  # error is kept for the draw that needs the factor, as a state no node is in needs none.
  draw_setup = function(model) {
    list(means = unname(model$mu), factors = lapply(seq_len(model$K), function(k) {
      tryCatch(chol(model$sigma[, , k]), error = identity)
    }))
  },

  draw = function(plan, state) {
    model <- plan$model
    X <- matrix(0, length(state), model$D, dimnames = list(NULL, colnames(model$mu)))
    for (k in seq_len(model$K)) {
      at <- which(state == k)
      if (length(at) == 0L) next
      factor <- plan$factors[[k]]
      if (inherits(factor, "error")) stop(factor)
      z <- matrix(stats::rnorm(length(at) * model$D), ncol = model$D)
      X[at, ] <- z %*% factor + rep(plan$means[k, ], each = length(at))
    }
    X
  },

  simulated_columns = function(model, emitted) as.data.frame(emitted, optional = TRUE),

  shape_columns = function(model, lineage) {
    list(names = colnames(model$mu), levels = list(), hidden = lineage_columns(model, lineage))
  },

  data_columns = function(fit, obs) {
    stats::setNames(lapply(colnames(obs), function(m) obs[, m]), colnames(obs))
  },

  state_distance = function(reference, j, model, k, scale) {
    sum(((reference$mu[j, ] - model$mu[k, ]) / scale)^2)
  },

  # Each measurement's standard deviation over the fit's data (1 where it cannot be taken).
  match_scale = function(fit) {
    columns <- lineage_columns(fit$model, fit$lineage)
    X <- do.call(rbind, lapply(unclass(fit$lineage)$trees, function(t) {
      t$obs[, columns, drop = FALSE]
    }))
    s <- apply(X, 2L, stats::sd, na.rm = TRUE)
    s[!is.finite(s) | s <= 0] <- 1
    s
  },

  # The means, then the covariance entries on and above the diagonal (only the diagonal for
  # diagonal covariances, one matrix for tied ones).
  parameters = function(model, covariance, perm) {
    K <- model$K
    names <- colnames(model$mu)
    D <- model$D
    values <- list()
    label <- list()
    grid <- expand.grid(d = seq_len(D), k = seq_len(K))
    values$mu <- model$mu[cbind(perm[grid$k], grid$d)]
    label$mu <- sprintf("mu[%d,%s]", grid$k, names[grid$d])
    entries <- expand.grid(x = seq_len(D), y = seq_len(D))[, c("x", "y")]
    entries <- entries[if (covariance == "diagonal") entries$x == entries$y else
      entries$x <= entries$y, ]
    entries <- entries[order(entries$x, entries$y), ]
    if (covariance == "tied") {
      values$sigma <- model$sigma[cbind(entries$x, entries$y, perm[1L])]
      label$sigma <- sprintf("sigma[%s,%s]", names[entries$x], names[entries$y])
    } else {
      k <- rep(seq_len(K), each = nrow(entries))
      x <- rep(entries$x, K)
      y <- rep(entries$y, K)
      values$sigma <- model$sigma[cbind(x, y, perm[k])]
      label$sigma <- sprintf("sigma[%d,%s,%s]", k, names[x], names[y])
    }
    list(values = values, labels = label)
  },

  size_text = function(model) {
    sprintf("%d measurement%s", model$D, if (model$D == 1L) "" else "s")
  },

  print_model = function(model, digits) {
    cat("\nState means:\n")
    print(round(model$mu, digits))
    sds <- t(vapply(seq_len(model$K), function(k) {
      sqrt(diag(matrix(model$sigma[, , k], model$D, model$D)))
    }, numeric(model$D)))
    if (model$D == 1L) sds <- matrix(sds, ncol = 1L)
    dimnames(sds) <- dimnames(model$mu)
    cat("\nState standard deviations:\n")
    print(round(sds, digits))
  },

  summarise = function(model) {
    sd <- sqrt(apply(model$sigma, 3L, diag))
    list(mu = model$mu, sd = matrix(sd, nrow = model$K, byrow = TRUE,
                                    dimnames = dimnames(model$mu)))
  },

  print_summary = function(emission, digits, show) {
    cat("\nMeans (row: state):\n")
    print(emission$mu, digits = digits)
    cat("\nStandard deviations (row: state):\n")
    print(emission$sd, digits = digits)
  },

  observations = function(model, obs, order) {
    matrix(t(do.call(cbind, obs))[order, , drop = FALSE], ncol = model$D,
           dimnames = list(NULL, colnames(model$mu)))
  },

  # The posterior-weighted state means.
  fitted_columns = function(fit, data) {
    model <- fit$model
    expected <- data$prob %*% model$mu
    names <- colnames(model$mu)
    list(observed = stats::setNames(lapply(seq_len(model$D), function(d) data$obs[, d]), names),
         fitted = stats::setNames(lapply(seq_len(model$D), function(d) {
           as.numeric(expected[, d])
         }), names))
  },

  residual = function(observed, fitted, name, model) observed - fitted,

  plot_densities = function(fit, data, col, main) normal_densities(fit, data, col, main),

  # A mixed model's Gaussian columns: those of mu and sigma, in the order of `columns`.
  from_par = function(args, columns, K) {
    g <- gaussian_family$build(list(mu = args$mu, sigma = args$sigma), K)
    order <- match(columns, colnames(g$mu))
    list(D = length(columns), mu = g$mu[, order, drop = FALSE],
         sigma = g$sigma[order, order, , drop = FALSE])
  },

  to_par = function(part) list(mu = part$mu, sigma = part$sigma),

  numbers_states = FALSE,

  codes = FALSE,

  panel = function(x, prob, name, model, j, col, main, legend) {
    normal_panel(x, prob, name, model, j, col, main, legend)
  },

  # "1 (size 10.2, intensity 150)"
  state_labels = function(model) {
    means <- vapply(seq_len(model$K), function(k) {
      paste(colnames(model$mu), short_numbers(model$mu[k, ]), collapse = ", ")
    }, "")
    sprintf("%d (%s)", seq_len(model$K), means)
  }
)

register_family(gaussian_family)
register_part_family("gaussian", gaussian_family)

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

# For every measurement, a histogram of the data with every state's normal density scaled by
# the state's share of the posterior weight among the nodes where it was measured, and their
# sum.
normal_densities <- function(fit, data, col, main) {
  model <- fit$model
  names <- colnames(model$mu)
  density_panels(model$D, model$K, col, function(d, legend) {
    normal_panel(data$obs[, d], data$prob, names[d], model, d, col, main, legend)
  })
}

# The panel of measurement d: its histogram, every state's weighted density and their sum.
normal_panel <- function(x, prob, name, model, d, col, main, legend) {
  sd <- sqrt(model$sigma[d, d, ])
  density_panel(x, prob, name, model$K, col, main, legend,
                density = function(grid, k) stats::dnorm(grid, model$mu[k, d], sd[k]),
                means = model$mu[, d], spread = min(sd), discrete = FALSE)
}

# The columns of the lineage that the model reads: its own measurement names when the lineage
# has them all, otherwise the lineage's columns in order.
lineage_columns <- function(model, lineage) {
  wanted <- colnames(model$mu)
  if (all(wanted %in% lineage$measurements)) match(wanted, lineage$measurements) else
    seq_len(model$D)
}

# The means and covariances given to hmt_model(), checked and named by state and measurement.
state_means <- function(mu, K) {
  if (is.data.frame(mu)) mu <- as.matrix(mu)
  if (!is.numeric(mu)) stop("'mu' must be numeric", call. = FALSE)
  if (is.null(dim(mu))) {
    if (length(mu) != K) {
      stop(sprintf("'mu' as a vector must have one mean per state (%d), not %d values", K,
                   length(mu)), call. = FALSE)
    }
    mu <- matrix(mu, ncol = 1L)
  }
  if (length(dim(mu)) != 2L || nrow(mu) != K || ncol(mu) < 1L) {
    stop(sprintf("'mu' must be a %d x D matrix (one row per state), not %s", K,
                 paste(dim(mu), collapse = " x ")), call. = FALSE)
  }
  if (any(!is.finite(mu))) stop("'mu' has missing or infinite values", call. = FALSE)
  names <- colnames(mu)
  if (is.null(names)) names <- paste0("x", seq_len(ncol(mu)))
  distinct_names(names, "'mu' column names (the measurements)")
  storage.mode(mu) <- "double"
  dimnames(mu) <- list(as.character(seq_len(K)), names)
  mu
}

state_covariances <- function(sigma, K, D, names) {
  if (!is.numeric(sigma)) stop("'sigma' must be numeric", call. = FALSE)
  d <- dim(sigma)
  if (is.null(d) && D == 1L && length(sigma) == K) {
    sigma <- array(sigma, c(1L, 1L, K))
  } else if (length(d) == 2L && all(d == D)) {
    sigma <- array(rep(as.numeric(sigma), K), c(D, D, K))
  } else if (is.null(d) && D == 1L && length(sigma) == 1L) {
    sigma <- array(sigma, c(1L, 1L, K))
  }
  if (length(dim(sigma)) != 3L || any(dim(sigma) != c(D, D, K))) {
    stop(sprintf("'sigma' must be a %d x %d x %d array (one covariance per state), not %s",
                 D, D, K, paste(if (is.null(d)) length(sigma) else d, collapse = " x ")),
         call. = FALSE)
  }
  if (any(!is.finite(sigma))) stop("'sigma' has missing or infinite values", call. = FALSE)
  storage.mode(sigma) <- "double"
  for (k in seq_len(K)) {
    s <- sigma[, , k]
    if (max(abs(s - t(s))) > 1e-8 * max(1, abs(s))) {
      stop(sprintf("'sigma' of state %d is not symmetric", k), call. = FALSE)
    }
    if (!positive_definite(s)) {
      stop(sprintf("'sigma' of state %d is not positive definite", k), call. = FALSE)
    }
  }
  dimnames(sigma) <- list(names, names, as.character(seq_len(K)))
  sigma
}

positive_definite <- function(s) {
  !inherits(tryCatch(chol(s), error = function(e) e), "error")
}

# The codes of a factor are labels, not amounts a normal density could describe.
refuse_factors <- function(lineage, used) {
  coded <- intersect(used, names(lineage$levels))
  if (length(coded) > 0L) {
    stop(sprintf(paste("measurement '%s' is a factor; a Gaussian model needs numeric",
                       "measurements (a factor of symbols needs type \"discrete\")"), coded[1]),
         call. = FALSE)
  }
}

# The Gaussian start: k-means on the pooled measurements (at most 20000 rows, evenly spaced; with
# missing values the rows of clustering_rows()), each measurement scaled by its standard
# deviation, so the start does not depend on the units; started from the means of K quantile
# groups along the first principal component, or from k-means++ seeds when seeded. States are
# ordered by the mean of the first measurement, and every state starts with the pooled
# within-cluster covariance (each variance at least 1% of the total variance of its column;
# only its diagonal for diagonal covariances).
start_gaussian <- function(X, K, seeded, covariance = "full") {
  spread <- map_columns(X, stats::var, na.rm = TRUE)
  flat <- which(is.na(spread) | spread <= 0)
  if (length(flat) > 0L) {
    x <- X[!is.na(X[, flat[1]]), flat[1]]
    name <- colnames(X)[flat[1]]
    if (length(x) < 2L) {
      stop(sprintf("measurement '%s' has fewer than two observed values", name), call. = FALSE)
    }
    if (diff(range(x)) > 0) {
      stop(sprintf(paste("measurement '%s' varies too little for double precision (by %.3g);",
                         "rescale '%s' (multiply it by 1e%d, say)"), name, diff(range(x)), name,
                   -floor(log10(max(abs(x))))), call. = FALSE)
    }
    stop(sprintf("measurement '%s' does not vary, so it cannot inform a Gaussian model", name),
         call. = FALSE)
  }
  Xs <- clustering_rows(X, K)
  Xs <- Xs[spaced_rows(nrow(Xs)), , drop = FALSE]
  distinct <- distinct_row_count(Xs)
  if (distinct < K) {
    stop(sprintf("only %d distinct measurement values for %d states", distinct, K),
         call. = FALSE)
  }
  # Clustering in standard deviations of each measurement keeps the start free of units.
  Z <- sweep(sweep(Xs, 2, colMeans(Xs)), 2, sqrt(spread), "/")
  centers <- if (seeded) {
    kmeans_pp_seeds(Z, K)
  } else {
    axis <- svd(Z, nu = 0L, nv = 1L)$v[, 1]
    score <- drop(Z %*% axis)
    group <- ceiling(K * rank(score, ties.method = "first") / length(score))
    rowsum(Z, group) / as.vector(table(group))
  }
  fit <- tryCatch(suppressWarnings(stats::kmeans(Z, centers, iter.max = 30L)),
                  error = function(e) NULL)
  cluster <- if (is.null(fit)) {
    distance <- vapply(seq_len(K), function(k) rowSums(sweep(Z, 2, centers[k, ])^2),
                       numeric(nrow(Z)))
    max.col(-matrix(distance, nrow(Z)), ties.method = "first")
  } else {
    fit$cluster
  }
  # A cluster that lost every row keeps its centre.
  means <- matrix(NA_real_, K, ncol(X))
  counts <- tabulate(cluster, K)
  means[counts > 0L, ] <- rowsum(Xs, cluster) / counts[counts > 0L]
  empty <- which(counts == 0L)
  if (length(empty) > 0L) {
    means[empty, ] <- sweep(sweep(centers[empty, , drop = FALSE], 2, sqrt(spread), "*"), 2,
                            colMeans(Xs), "+")
  }
  residual <- Xs - means[cluster, , drop = FALSE]
  pooled <- crossprod(residual) / max(nrow(Xs) - K, 1)
  floor_var <- 0.01 * spread
  diag(pooled) <- pmax(diag(pooled), floor_var)
  if (covariance == "diagonal") pooled <- diag(diag(pooled), ncol(X))
  if (!positive_definite(pooled)) pooled <- pooled + diag(floor_var, ncol(X))
  order_states <- do.call(order, unname(as.data.frame(means)))
  mu <- means[order_states, , drop = FALSE]
  colnames(mu) <- colnames(X)
  sigma <- array(rep(pooled, K), c(ncol(X), ncol(X), K))
  list(mu = mu, sigma = sigma)
}

# The rows the start is made from: the complete rows, when they are at least half of the rows
# with any measurement and hold 2 K distinct rows; otherwise every row with a measurement, its
# gaps filled with the means of their columns (for the start only: EM scores the nodes by what
# was observed).
clustering_rows <- function(X, K) {
  gaps <- anyNA(X)
  # A row sum is NA exactly where the row misses a value.
  complete <- if (gaps) !is.na(rowSums(X))
  some <- if (gaps) rowSums(!is.na(X)) > 0L
  if (!gaps || sum(complete) >= sum(some) / 2) {
    Xc <- if (gaps) X[complete, , drop = FALSE] else X
    # The spaced rows nearly always hold enough distinct rows; all of them are counted only when
    # those do not.
    spaced <- spaced_rows(nrow(Xc))
    if (distinct_row_count(Xc[spaced, , drop = FALSE]) >= 2L * K ||
        (length(spaced) < nrow(Xc) && distinct_row_count(Xc) >= 2L * K)) {
      return(Xc)
    }
  }
  Xs <- if (gaps) X[some, , drop = FALSE] else X
  means <- colMeans(Xs, na.rm = TRUE)
  gap <- which(is.na(Xs), arr.ind = TRUE)
  Xs[gap] <- means[gap[, 2]]
  Xs
}

# At most 20000 evenly spaced rows of N, the rows the start is made from.
spaced_rows <- function(N) {
  if (N <= 20000L) seq_len(N) else unique(round(seq(1, N, length.out = 20000L)))
}

# The number of distinct rows of a matrix without missing values: its rows sorted, those that
# differ from the row before. unique() on a matrix makes a list of its rows, which at 10^6 rows
# takes seconds.
distinct_row_count <- function(X) {
  n <- nrow(X)
  if (n < 2L) return(n)
  sorted <- X[do.call(order, c(unname(asplit(X, 2L)), method = "radix")), , drop = FALSE]
  1L + sum(rowSums(sorted[-1L, , drop = FALSE] != sorted[-n, , drop = FALSE]) > 0L)
}

# f of every column of a matrix, as apply(X, 2, f) gives it but without the copy of X that
# apply() makes.
map_columns <- function(X, f, ...) {
  vapply(stats::setNames(seq_len(ncol(X)), colnames(X)), function(j) f(X[, j], ...), numeric(1))
}

# k-means++ seeding: the first centre a random row, every further one a row drawn with
# probability proportional to its squared distance from the nearest centre so far.
kmeans_pp_seeds <- function(Z, K) {
  n <- nrow(Z)
  picked <- integer(K)
  picked[1] <- sample.int(n, 1L)
  d2 <- rowSums(sweep(Z, 2, Z[picked[1], ])^2)
  for (k in seq_len(K)[-1]) {
    # At least K distinct rows exist, so some row is still away from every centre.
    picked[k] <- sample.int(n, 1L, prob = d2)
    d2 <- pmin(d2, rowSums(sweep(Z, 2, Z[picked[k], ])^2))
  }
  Z[picked, , drop = FALSE]
}
