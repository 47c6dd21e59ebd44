# The categorical family (type "discrete"): every state emits one symbol of 1..M from its row
# of the K x M table `emission`. The data hold one measurement column of symbol codes.

categorical_family <- list(
  name = "discrete",
  title = "discrete model",
  arguments = "emission",
  size = "M",
  fields = "emission",
  covariance = FALSE,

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
  }
)

register_family(categorical_family)
