# Glue between the R objects (hmt_model, hmt_lineage) and the .Call entry points. The three
# low-level entry points take positional arguments in their own forms: the root distribution
# as a K x K matrix whose first row is used, means as D x K, covariances as D x D x K, integer
# scalars as integer vectors, trees with ids 1..n and parent 0 for the root. Their results come
# back as flat vectors, matrices row after row, and are reshaped here. The EM entry point
# quillon_fit takes and returns models as named lists in the layout of an hmt_model.

# The model in the native argument forms, with the sizes and the pair tables.
native_model <- function(model) {
  K <- as.integer(model$K)
  gaussian <- model$type == "gaussian"
  D <- if (gaussian) as.integer(model$D) else 0L
  M <- if (gaussian) 0L else as.integer(model$M)
  tables <- hmt_pair_tables(K)
  sigma <- if (gaussian) unname(model$sigma) else array(0, c(0L, 0L, K))
  list(
    init = matrix(unname(model$init), K, K, byrow = TRUE),
    trans_seq = unname(model$trans_seq),
    trans_div = unname(model$trans_div),
    emission = if (gaussian) matrix(0, K, 0L) else unname(model$emission),
    sigma = array(as.numeric(sigma), dim(sigma)),
    mu = if (gaussian) unname(t(model$mu)) else matrix(0, 0L, K),
    pairs = tables,
    mode = if (gaussian) "c" else "d",
    K = K, C = K * K, D = D, M = M
  )
}

# The measurement columns of the lineage that the model reads, in the model's order: the
# columns named like the model's means when the lineage has them all, else all of them.
model_columns <- function(model, lineage) {
  meas <- lineage$measurements
  if (model$type == "discrete") {
    discrete_codes(lineage)
    return(1L)
  }
  wanted <- colnames(model$mu)
  columns <- if (all(wanted %in% meas)) match(wanted, meas) else seq_along(meas)
  if (length(columns) != model$D) {
    stop(sprintf("the model has %d measurement%s but the data have %d (%s)", model$D,
                 if (model$D == 1L) "" else "s", length(meas),
                 paste(meas, collapse = ", ")), call. = FALSE)
  }
  refuse_factors(lineage, meas[columns])
  columns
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

# Observations, node ids and parent ids of the chosen trees, one list element per tree.
native_trees <- function(model, lineage, which) {
  columns <- model_columns(model, lineage)
  trees <- unclass(lineage)$trees[which]
  gaussian <- model$type == "gaussian"
  recode <- if (gaussian) NULL else symbol_recoding(model, lineage)
  if (!gaussian) {
    top <- max(vapply(trees, function(t) max(t$obs[, 1]), numeric(1)))
    if (is.null(recode) && top > model$M) {
      stop(sprintf("the data hold symbol %d but the model has only %d symbols", top, model$M),
           call. = FALSE)
    }
  }
  list(
    obs = lapply(trees, function(t) {
      if (gaussian) {
        unname(t(t$obs[, columns, drop = FALSE]))
      } else if (is.null(recode)) {
        as.integer(t$obs[, 1])
      } else {
        recode[t$obs[, 1]]
      }
    }),
    ids = lapply(trees, function(t) seq_len(length(t$nodes))),
    parents = lapply(trees, function(t) as.integer(t$parent))
  )
}

# Factor codes follow the levels of the data at hand, which need not be the model's: when both
# the data and the model name their symbols, codes are matched by name. Symbols that are whole
# numbers are matched by value: a factor of numbers against a model of symbols 1..M, and plain
# numbers against a model fitted to a factor of numbers, whose symbols are those numbers.
# Returns the model code of every data code, or NULL when codes are used as they are.
symbol_recoding <- function(model, lineage) {
  labels <- lineage$levels[[lineage$measurements]]
  symbols <- colnames(model$emission)
  numbered <- identical(symbols, as.character(seq_len(model$M)))
  used <- sort(unique(unlist(lapply(unclass(lineage)$trees, function(t) t$obs[, 1]))))
  if (is.null(labels)) {
    values <- whole_numbers(symbols)
    if (numbered || is.null(values)) {
      return(NULL)
    }
    labels <- as.character(seq_len(max(used)))
    recode <- match(seq_len(max(used)), values)
  } else if (numbered) {
    if (is.null(whole_numbers(labels[used]))) {
      return(NULL)
    }
    recode <- match(suppressWarnings(as.numeric(labels)), seq_len(model$M))
  } else {
    recode <- match(labels, symbols)
  }
  unknown <- labels[used][is.na(recode[used])]
  if (length(unknown) > 0L) {
    stop(sprintf("the data hold symbol '%s', which is not among the model's symbols (%s)",
                 unknown[1], paste(symbols, collapse = ", ")), call. = FALSE)
  }
  recode
}

# The values of labels that all read as whole numbers, or NULL.
whole_numbers <- function(labels) {
  values <- suppressWarnings(as.numeric(labels))
  if (length(values) == 0L || anyNA(values) || any(values != round(values))) NULL else values
}

# The 18 arguments shared by training and the posterior entry point.
training_call <- function(entry, nm, input) {
  .Call(entry, nm$init, nm$trans_seq, nm$trans_div, nm$emission, input$obs, input$ids,
        input$parents, nm$pairs$pairMarginalIndex, nm$pairs$pairPermutation, nm$mode,
        nm$pairs$pairTable, nm$K, nm$C, length(input$obs), nm$D, nm$M, nm$sigma, nm$mu,
        PACKAGE = "quillon")
}

usable_tree_indices <- function(lineage) {
  setdiff(seq_along(unclass(lineage)$trees), unusable_trees(lineage))
}

# The low-level trainer (RWrapperBM, damped covariance update) from `model` on the usable
# trees of `lineage`; hmt_fit trains through native_fit instead. The native trainer prints its
# progress; with verbose = FALSE that text is captured and dropped.
native_train <- function(model, lineage, verbose = TRUE) {
  usable <- usable_tree_indices(lineage)
  if (length(usable) == 0L) {
    stop("no tree can be used for training: every tree is a single node or its root divides",
         call. = FALSE)
  }
  nm <- native_model(model)
  input <- native_trees(model, lineage, usable)
  train <- function() {
    tryCatch(training_call("RWrapperBM", nm, input), error = function(e) {
      text <- trimws(conditionMessage(e))
      if (text %in% covariance_failures) stop(covariance_breakdown(text))
      stop(e)
    })
  }
  if (verbose) {
    res <- train()
  } else {
    res <- NULL
    utils::capture.output(res <- train())
  }
  loglik <- as.numeric(res$loglik)
  if (!all(is.finite(loglik))) {
    stop(training_breakdown(loglik))
  }
  list(model = trained_model(res, model), loglik = loglik)
}

# The native code's fixed texts for a covariance it cannot invert, or one so narrow that a
# density explodes.
covariance_failures <- c("Error in LU-Decomposition of covariance matrix.",
                         "Error inverting covariance matrix.",
                         "Ill-conditioned covariance matrix!", "Non inversible matrix")

# The trainer has no way back from an undefined likelihood: once a state loses all posterior
# weight its re-estimated parameters are 0/0, and every later iteration is NaN. The condition
# has its own class so that a fit with several starts can drop that start and go on.
training_breakdown <- function(loglik) {
  first <- which(!is.finite(loglik))[1]
  message <- if (first == 1L) {
    paste("training cannot start: the starting model gives the data zero likelihood",
          "(some measurement is impossible in every state)")
  } else {
    sprintf(paste("training broke down: the log-likelihood is undefined from iteration %d on",
                  "(a state lost all posterior weight, so its parameters could not be",
                  "re-estimated); try another start or fewer states"), first)
  }
  breakdown_condition(message)
}

# A state that keeps the weight of only a node or two gets a covariance the trainer cannot
# invert: the same dead end, with the native text kept.
covariance_breakdown <- function(text) {
  breakdown_condition(sprintf(paste("training broke down: %s (a state's covariance became",
                                    "singular or too narrow, as when a state keeps too few",
                                    "nodes); try another start or fewer states"), text))
}

breakdown_condition <- function(message) {
  structure(class = c("quillon_training_breakdown", "error", "condition"),
            list(message = message, call = NULL))
}

# The re-estimated model from the flat training result.
trained_model <- function(res, start) {
  K <- start$K
  init <- as.numeric(res$initProb)
  trans_seq <- matrix(res$transMatSeq, K, K, byrow = TRUE)
  trans_div <- matrix(res$transMatDiv, K, K * K, byrow = TRUE)
  if (start$type == "gaussian") {
    D <- start$D
    mu <- t(matrix(res$mu, D, K, byrow = TRUE))
    colnames(mu) <- colnames(start$mu)
    sigma <- array(res$sigma, c(D, D, K))
    # Re-estimated covariances are symmetric up to rounding; hmt_model wants them exactly so.
    for (k in seq_len(K)) sigma[, , k] <- (sigma[, , k] + t(sigma[, , k])) / 2
    emission_args <- list(mu = mu, sigma = sigma)
  } else {
    table <- matrix(res$emission, nrow = K, byrow = TRUE)
    # The trained table ends one column past the largest observed symbol (all zero); symbols
    # beyond the largest observed one have probability 0.
    emission <- matrix(0, K, start$M, dimnames = list(NULL, colnames(start$emission)))
    take <- seq_len(min(start$M, ncol(table)))
    emission[, take] <- table[, take]
    emission_args <- list(emission = emission)
  }
  tryCatch(
    do.call(hmt_model, c(list(init = init, trans_seq = trans_seq, trans_div = trans_div),
                         emission_args)),
    error = function(e) {
      stop("training returned an invalid model: ", conditionMessage(e), call. = FALSE)
    }
  )
}

# Refuses, naming them, the trees the decoder cannot take.
check_decodable <- function(lineage) {
  bad <- unusable_trees(lineage)
  if (length(bad) == 0L) {
    return(invisible())
  }
  trees <- unclass(lineage)$trees[bad]
  why <- vapply(trees, function(t) {
    if (length(t$nodes) < 2L) sprintf("tree '%s' is a single node", t$id) else
      sprintf("the root of tree '%s' divides at once", t$id)
  }, character(1))
  stop(sprintf(paste("cannot decode: %s; the model needs the root cell followed for at least",
                     "one frame before it divides"),
               paste(utils::head(why, 5L), collapse = "; ")), call. = FALSE)
}

# Max-sum decoding of every tree: data.frame(tree, node, state, strain, parent_strain) with the
# user's ids, the trees in lineage order and the nodes of each tree in internal order.
native_decode <- function(model, lineage) {
  check_decodable(lineage)
  nm <- native_model(model)
  trees <- unclass(lineage)$trees
  input <- native_trees(model, lineage, seq_along(trees))
  decoded <- lapply(seq_along(trees), function(i) {
    n <- length(input$ids[[i]])
    res <- .Call("RWrapperMS", nm$init, nm$trans_seq, nm$trans_div, nm$emission, input$obs[[i]],
                 input$ids[[i]], input$parents[[i]], nm$mode, nm$K, nm$C, n, nm$D, nm$sigma,
                 nm$mu, nm$pairs$pairMarginalIndex, nm$pairs$pairPermutation, nm$M,
                 PACKAGE = "quillon")
    path <- matrix(as.integer(res$maxPath), ncol = 4L, byrow = TRUE)
    path[order(path[, 1]), 2:4, drop = FALSE]
  })
  path <- do.call(rbind, decoded)
  out <- node_table(lineage)
  out$state <- path[, 1]
  out$strain <- path[, 2]
  out$parent_strain <- path[, 3]
  out
}

# Node posteriors and log-likelihoods under `model`: prob = data.frame(tree, node, one column
# per state "1".."K"); loglik = per tree (named by tree key; NaN for a tree the native code
# cannot use, whose rows are NA); total = the sum over the scored trees, equal to the first
# log-likelihood of training from the same model.
native_posterior <- function(model, lineage) {
  trees <- unclass(lineage)$trees
  K <- model$K
  n <- vapply(trees, function(t) length(t$nodes), integer(1))
  probs <- lapply(n, function(m) matrix(NA_real_, m, K))
  loglik <- rep(NaN, length(trees))
  total <- 0
  usable <- usable_tree_indices(lineage)
  if (length(usable) > 0L) {
    res <- training_call("RWrapperPosterior", native_model(model),
                         native_trees(model, lineage, usable))
    for (j in seq_along(usable)) {
      p <- res$posterior[[j]]
      if (!is.null(p)) probs[[usable[j]]] <- matrix(p, n[usable[j]], K)
    }
    loglik[usable] <- res$loglik
    total <- res$total
  }
  prob <- node_table(lineage)
  states <- do.call(rbind, probs)
  for (k in seq_len(K)) prob[[as.character(k)]] <- states[, k]
  names(loglik) <- vapply(trees, `[[`, character(1), "id")
  list(prob = prob, loglik = loglik, total = total)
}

# One call of the EM entry point: every start runs its own EM for at most max_iter M-steps.
# Returns one record per start: status ("ok", or why the start broke down), message, model
# (an hmt_model; NULL unless ok), loglik (one value per E-step), converged, iterations and
# tree_loglik.
native_fit <- function(starts, trees, settings, max_iter, first_start = 1L, progress = NULL) {
  control <- c(settings, list(max_iter = as.integer(max_iter),
                              first_start = as.integer(first_start), progress = progress))
  res <- .Call("quillon_fit", lapply(starts, fit_model_argument), trees, control,
               PACKAGE = "quillon")
  lapply(seq_along(starts), function(i) fit_record(res[[i]], starts[[i]]))
}

# The fields of a model that the EM entry point reads, without names.
fit_model_argument <- function(model) {
  out <- list(init = unname(model$init), trans_seq = unname(model$trans_seq),
              trans_div = unname(model$trans_div))
  if (model$type == "gaussian") {
    out$mu <- unname(model$mu)
    out$sigma <- array(as.numeric(model$sigma), dim(model$sigma))
  } else {
    out$emission <- unname(model$emission)
  }
  out
}

fit_record <- function(res, start) {
  loglik <- as.numeric(res$loglik)
  record <- list(status = as.character(res$status), message = as.character(res$message),
                 model = NULL, loglik = loglik, converged = isTRUE(res$converged),
                 iterations = as.integer(res$iterations),
                 tree_loglik = as.numeric(res$tree_loglik))
  if (identical(record$status, "ok") && !all(is.finite(loglik))) {
    # A measurement impossible in every state leaves nothing for EM to work on.
    record$status <- "zero_likelihood"
    record$message <- sprintf(paste("the log-likelihood is not finite from iteration %d on (the",
                                    "model gives some measurement zero likelihood in every",
                                    "state)"), which(!is.finite(loglik))[1] - 1L)
  }
  if (identical(record$status, "ok")) record$model <- fitted_model(res$model, start)
  record
}

# The re-estimated model as an hmt_model with the start's measurement or symbol names.
fitted_model <- function(m, start) {
  K <- start$K
  shape <- function(x, dims) {
    if (length(x) != prod(dims)) {
      stop(sprintf("the EM entry point returned %d values where %s were expected", length(x),
                   paste(dims, collapse = " x ")), call. = FALSE)
    }
    array(as.numeric(x), dims)
  }
  args <- list(init = shape(m$init, K), trans_seq = shape(m$trans_seq, c(K, K)),
               trans_div = shape(m$trans_div, c(K, K * K)))
  if (start$type == "gaussian") {
    D <- start$D
    args$mu <- shape(m$mu, c(K, D))
    colnames(args$mu) <- colnames(start$mu)
    sigma <- shape(m$sigma, c(D, D, K))
    # Re-estimated covariances are symmetric up to rounding; hmt_model wants them exactly so.
    for (k in seq_len(K)) sigma[, , k] <- (sigma[, , k] + t(sigma[, , k])) / 2
    args$sigma <- sigma
  } else {
    args$emission <- shape(m$emission, c(K, start$M))
    colnames(args$emission) <- colnames(start$emission)
  }
  args$init <- as.vector(args$init)
  tryCatch(do.call(hmt_model, args), error = function(e) {
    stop("training returned an invalid model: ", conditionMessage(e), call. = FALSE)
  })
}
