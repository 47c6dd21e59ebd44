# The categorical family (type "discrete"): every state emits one symbol of 1..M from its row
# of the K x M table `emission`. The data hold one measurement column of symbol codes.

categorical_family <- list(
  name = "discrete",
  title = "discrete model",
  arguments = "emission",
  size = "M",
  fields = "emission",
  covariance = FALSE,
  native_type = function(model) "discrete",
  as_arguments = function(model) unclass(model)[intersect("emission", names(model))],

  build = function(args, K) {
    emission <- probability_rows(args$emission, "emission", K, NA, FALSE)
    symbols <- colnames(emission)
    if (is.null(symbols)) symbols <- as.character(seq_len(ncol(emission)))
    distinct_names(symbols, "'emission' column names (the symbols)")
    dimnames(emission) <- list(as.character(seq_len(K)), symbols)
    list(M = ncol(emission), emission = emission)
  },

  check_data = function(lineage) discrete_codes(lineage),

  data_size = function(lineage, start) if (!is.null(start)) start$M else symbol_count(lineage),

  # The model reads whichever one column the data hold.
  measurements = function(model) NULL,

  count = function(K, size, covariance) K * (size - 1),

  native_model = function(model) list(emission = unname(model$emission)),

  native_obs = function(model, lineage, trees) {
    discrete_codes(lineage)
    recode <- symbol_recoding(model, lineage)
    if (is.null(recode)) {
      top <- suppressWarnings(max(vapply(trees, function(t) max(t$obs[, 1], na.rm = TRUE),
                                         numeric(1))))
      if (top > model$M) {
        stop(sprintf("the data hold symbol %d but the model has only %d symbols (measurement '%s')",
                     top, model$M, lineage$measurements), call. = FALSE)
      }
      return(lapply(trees, function(t) as.integer(t$obs[, 1])))
    }
    lapply(trees, function(t) recode[t$obs[, 1]])
  },

  read_native = function(m, start, shape) {
    emission <- shape(m$emission, c(start$K, start$M))
    colnames(emission) <- colnames(start$emission)
    list(emission = emission)
  },

  # By the symbols ranked from the most likely down, then by the symbol probabilities.
  order_keys = function(model) {
    ranked <- t(apply(model$emission, 1L, order, decreasing = TRUE))
    as.data.frame(cbind(matrix(ranked, model$K), -unname(model$emission)))
  },

  permute = function(model, perm) list(emission = model$emission[perm, , drop = FALSE]),

  default_start = function(lineage, X, K, seeded, covariance) {
    codes <- discrete_codes(lineage)
    M <- symbol_count(lineage)
    emission <- start_emission(codes, K, M, seeded = seeded)
    colnames(emission) <- if (length(lineage$levels) > 0L) lineage$levels[[1]] else
      as.character(seq_len(M))
    list(emission = emission)
  },

  start_data = function(first, obs) unlist(obs, use.names = FALSE),

  random_start = function(first, data, covariance) {
    emission <- start_emission(data, first$K, first$M, seeded = TRUE)
    colnames(emission) <- colnames(first$emission)
    list(emission = emission)
  },

  # A symbol distribution is not a density: no state spikes on a value.
  degenerate = function(fit) NULL,

  # The nodes with a symbol whose column of the emission table is all zero.
  impossible_nodes = function(model, lineage) {
    never <- which(apply(model$emission, 2L, max) == 0)
    if (length(never) == 0L) return(NULL)
    lapply(native_trees(model, lineage)$obs, function(codes) which(codes %in% never))
  },

  draw_setup = function(model) list(),

  draw = function(plan, state) {
    model <- plan$model
    symbol <- integer(length(state))
    for (k in seq_len(model$K)) {
      at <- which(state == k)
      if (length(at) > 0L) {
        symbol[at] <- sample.int(model$M, length(at), replace = TRUE, prob = model$emission[k, ])
      }
    }
    symbol
  },

  simulated_columns = function(model, emitted) data.frame(symbol = symbol_column(model, emitted)),

  # Drawn symbols are stored as codes of the model's symbols.
  shape_columns = function(model, lineage) {
    list(names = lineage$measurements,
         levels = stats::setNames(list(colnames(model$emission)), lineage$measurements),
         hidden = 1L)
  },

  data_columns = function(fit, obs) {
    stats::setNames(list(symbol_values(fit, as.integer(obs[, 1L]))), colnames(obs))
  },

  state_distance = function(reference, j, model, k, scale) {
    sum((reference$emission[j, ] - model$emission[k, ])^2)
  },

  match_scale = function(fit) 1,

  # Every row loses its first symbol to its sum.
  parameters = function(model, covariance, perm) {
    symbols <- colnames(model$emission)
    grid <- expand.grid(s = seq_len(model$M)[-1L], k = seq_len(model$K))
    values <- model$emission[cbind(perm[grid$k], grid$s)]
    # As a column of a mixed model, the symbols are named with their column.
    if (is.null(model$columns)) {
      return(list(values = list(emission = values),
                  labels = list(emission = sprintf("emission[%d,%s]", grid$k, symbols[grid$s]))))
    }
    list(values = list(prob = values),
         labels = list(prob = sprintf("prob[%d,%s:%s]", grid$k, model$columns, symbols[grid$s])))
  },

  size_text = function(model) sprintf("%d symbols", model$M),

  print_model = function(model, digits) {
    cat("\nSymbol probabilities (row = state):\n")
    print(round(model$emission, digits))
  },

  summarise = function(model) list(emission = model$emission),

  print_summary = function(emission, digits, show) {
    cat("\nEmission probabilities (row: state, column: symbol):\n")
    show(emission$emission)
  },

  observations = function(model, obs, order) as.integer(unlist(obs, use.names = FALSE))[order],

  # The posterior probability of emitting the symbol observed.
  fitted_columns = function(fit, data) {
    model <- fit$model
    code <- data$obs
    emitted <- matrix(NA_real_, length(code), model$K)
    seen <- !is.na(code)
    emitted[seen, ] <- t(model$emission[, code[seen], drop = FALSE])
    name <- fit$lineage$measurements
    list(observed = stats::setNames(list(code), name),
         fitted = stats::setNames(list(rowSums(data$prob * emitted)), name))
  },

  residual = function(observed, fitted, name, model) 1 - fitted,

  plot_densities = function(fit, data, col, main) plot_symbol_frequencies(fit, data, col, main),

  # A mixed model's categorical column: its symbol probabilities, par[[column]]$prob.
  from_par = function(args, columns, K) {
    given <- args$par[[columns]]
    prob <- given$prob
    if (!is.numeric(prob) || is.null(dim(prob)) || length(given) != 1L) {
      stop(sprintf(paste("'par' for measurement '%s' (categorical) must give 'prob', a %d x M",
                         "matrix of symbol probabilities, one row per state"), columns, K),
           call. = FALSE)
    }
    tryCatch(categorical_family$build(list(emission = prob), K), error = function(e) {
      stop(sprintf("'par' for measurement '%s': %s", columns,
                   sub("'emission'", "'prob'", conditionMessage(e), fixed = TRUE)),
           call. = FALSE)
    })
  },

  to_par = function(part) {
    list(par = stats::setNames(list(list(prob = part$emission)), part$columns))
  },

  numbers_states = FALSE,

  codes = TRUE,

  panel = function(x, prob, name, model, j, col, main, legend) {
    drawn <- symbol_panel(x, prob, name, model, col, main, legend)
    # A mixed model's curves are by measurement and value, as its other panels' are.
    list(curves = data.frame(measurement = name, curve = drawn$curves$curve,
                             x = match(drawn$curves$symbol, colnames(model$emission)),
                             density = drawn$curves$probability, stringsAsFactors = FALSE),
         weight = drawn$weight)
  },

  # "1 (mostly 3)": the most likely symbol.
  state_labels = function(model) {
    sprintf("%d (mostly %s)", seq_len(model$K),
            colnames(model$emission)[apply(model$emission, 1L, which.max)])
  }
)

register_family(categorical_family)
register_part_family("categorical", categorical_family, grouped = FALSE)

# The observed symbol frequencies against the states' shares of the emission rows and their
# sum.
plot_symbol_frequencies <- function(fit, data, col, main) {
  old <- graphics::par(mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(old))
  drawn <- symbol_panel(data$obs, data$prob, fit$lineage$measurements, fit$model, col, main,
                        TRUE)
  out <- drawn$curves
  attr(out, "weight") <- drawn$weight
  attr(out, "observed") <- drawn$observed
  invisible(out)
}

# The panel of one column of symbol codes `code` under the emission table of `model`.
symbol_panel <- function(code, prob, measurement, model, col, main, legend) {
  K <- model$K
  symbols <- colnames(model$emission)
  seen <- !is.na(code)
  if (!any(seen)) stop(sprintf("measurement '%s' holds no observed symbol", measurement),
                       call. = FALSE)
  weight <- colSums(prob[seen, , drop = FALSE]) / sum(seen)
  observed <- as.numeric(tabulate(code[seen], model$M)) / sum(seen)
  share <- weight * model$emission
  mixture <- colSums(share)
  room <- if (legend) 1.25 + 0.17 * ceiling((K + 2L) / 3L) else 1.08
  title <- if (!is.null(main)) main else if (legend) {
    sprintf("%s: observed and fitted symbols", measurement)
  } else {
    measurement
  }
  mid <- graphics::barplot(observed, names.arg = symbols, col = "grey90", border = "grey65",
                           ylim = c(0, room * max(observed, mixture)), xlab = measurement,
                           ylab = "share of nodes", main = title)
  for (k in seq_len(K)) graphics::points(mid, share[k, ], type = "b", col = col[k], pch = 15,
                                         lwd = 2)
  graphics::points(mid, mixture, type = "b", col = "black", pch = 19, lwd = 2, lty = 2)
  if (legend) {
    mode <- symbols[apply(model$emission, 1L, which.max)]
    graphics::legend("top", legend = c("observed", sprintf("%d (mostly %s, %.0f%%)",
                                                          seq_len(K), mode, 100 * weight),
                                       "mixture"),
                     col = c("grey65", col, "black"), pch = c(22, rep(15, K), 19),
                     pt.bg = c("grey90", rep(NA, K + 1L)), pt.cex = c(2, rep(1, K), 1),
                     lty = c(NA, rep(1, K), 2), title = "state", ncol = 3L,
                     bg = "white", box.col = "grey80", cex = 0.7, inset = 0.01)
  }
  curves <- data.frame(symbol = rep(symbols, K + 1L),
                       curve = rep(c(as.character(seq_len(K)), "mixture"), each = model$M),
                       probability = c(as.vector(t(share)), mixture), stringsAsFactors = FALSE)
  list(curves = curves,
       weight = matrix(weight, K, 1L, dimnames = list(as.character(seq_len(K)), measurement)),
       observed = stats::setNames(observed, symbols))
}

# Symbol codes as a column of hmt_simulate(): a factor of the model's symbols when they are
# named, the codes otherwise.
symbol_column <- function(model, symbol) {
  labels <- colnames(model$emission)
  if (identical(labels, as.character(seq_len(model$M)))) symbol else
    factor(labels[symbol], levels = labels)
}

# Model symbol codes as the data held them: a factor of the model's symbols when the data held a
# factor, the symbols' values when they are whole numbers, the codes otherwise.
symbol_values <- function(fit, codes) {
  symbols <- colnames(fit$model$emission)
  if (length(fit$lineage$levels) > 0L) return(factor(symbols[codes], levels = symbols))
  values <- suppressWarnings(as.numeric(symbols))
  if (!anyNA(values) && all(values == round(values))) return(as.integer(values)[codes])
  codes
}

# A discrete model keeps a K x M table over the codes 1..M, M the largest code; codes far above
# any real alphabet (an id column taken for symbols, say) would ask for an impossible table.
max_symbol_code <- 100000L

# The symbol codes of a lineage for a discrete model: one measurement column of whole numbers
# of at least 1 (a factor column arrives as its codes), NA where a symbol is missing.
discrete_codes <- function(lineage) {
  if (length(lineage$measurements) != 1L) {
    stop(sprintf(paste("a discrete model takes exactly one measurement column of symbol codes;",
                       "the lineage has %d (choose one with 'measurements')"),
                 length(lineage$measurements)), call. = FALSE)
  }
  for (t in unclass(lineage)$trees) {
    x <- t$obs[, 1]
    bad <- which(x < 1 | x != round(x) | x > .Machine$integer.max)
    if (length(bad) > 0L) {
      stop(sprintf(paste("tree '%s', node '%s': symbol %g is not a whole number of at least 1",
                         "(measurement '%s')"), t$id, format_id(t$nodes[bad[1]]), x[bad[1]],
                   lineage$measurements), call. = FALSE)
    }
    big <- which(x > max_symbol_code)
    if (length(big) > 0L) {
      stop(sprintf(paste("tree '%s', node '%s': symbol %g is above %d; symbols are numbered",
                         "1..M, so recode measurement '%s' (for example as a factor)"),
                   t$id, format_id(t$nodes[big[1]]), x[big[1]], max_symbol_code,
                   lineage$measurements), call. = FALSE)
    }
  }
  as.integer(unlist(lapply(unclass(lineage)$trees, function(t) t$obs[, 1]), use.names = FALSE))
}

# The number of symbols of a lineage's discrete measurement: its factor levels, or its largest
# code.
symbol_count <- function(lineage) {
  codes <- discrete_codes(lineage)
  as.integer(max(suppressWarnings(max(codes, na.rm = TRUE)), 1L,
                 length(lineage$levels[[lineage$measurements]])))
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
  if (length(used) == 0L) {
    return(NULL)
  }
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
    stop(sprintf(paste("the data hold symbol '%s' (measurement '%s'), which is not among the",
                       "model's symbols (%s)"), unknown[1], lineage$measurements,
                 paste(symbols, collapse = ", ")), call. = FALSE)
  }
  recode
}

# The values of labels that all read as whole numbers, or NULL.
whole_numbers <- function(labels) {
  values <- suppressWarnings(as.numeric(labels))
  if (length(values) == 0L || anyNA(values) || any(values != round(values))) NULL else values
}

# The discrete start: the symbol frequencies, tilted towards a different range of symbol codes
# in every state (randomly perturbed instead when seeded).
start_emission <- function(codes, K, M, seeded) {
  freq <- tabulate(codes, M) / max(1, sum(!is.na(codes))) + 0.01
  position <- if (M > 1L) (seq_len(M) - 1) / (M - 1) else 0.5
  rows <- lapply(seq_len(K), function(k) {
    tilt <- if (seeded) stats::runif(M, 0.5, 1.5) else exp(-2 * abs(position - (k - 0.5) / K))
    w <- freq * tilt
    w / sum(w)
  })
  do.call(rbind, rows)
}
