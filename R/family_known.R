# Known states: a column holding the state of a node where a marker shows it (NA elsewhere). It
# reads as a categorical column whose state k emits the symbol k and nothing else, so a node
# with a known state has likelihood 0 under every other state. That table is EM's fixed point
# (a state's row is re-estimated from the nodes it holds, all of them showing it), so it has no
# free parameter, and its states keep the numbers the column gives them.

known_family <- utils::modifyList(categorical_family, list(
  name = "known",
  title = "known states",

  build = function(args, K) {
    emission <- diag(K)
    dimnames(emission) <- list(as.character(seq_len(K)), as.character(seq_len(K)))
    list(M = K, emission = emission)
  },

  check_data = function(lineage) known_codes(lineage),

  count = function(K, size, covariance) 0,

  native_obs = function(model, lineage, trees) {
    known_codes(lineage, model$K)
    lapply(trees, function(t) as.integer(t$obs[, 1]))
  },

  read_native = function(m, start, shape) list(emission = start$emission),

  # The states are numbered by the column: state k is the state the column calls k.
  order_keys = function(model) data.frame(known = apply(model$emission, 1L, which.max)),

  default_start = function(lineage, X, K, seeded, covariance) known_family$build(NULL, K),

  random_start = function(first, data, covariance) known_family$build(NULL, first$K),

  # Drawn states are state numbers, not symbols of a factor.
  shape_columns = function(model, lineage) {
    list(names = lineage$measurements, levels = list(), hidden = 1L)
  },

  numbers_states = TRUE,

  state_distance = function(reference, j, model, k, scale) 0,

  parameters = function(model, covariance, perm) list(values = list(), labels = list()),

  size_text = function(model) "known states",

  print_model = function(model, digits) {
    cat(sprintf("\nStates known where '%s' gives them.\n", model$columns))
  },

  summarise = function(model) list(columns = model$columns),

  print_summary = function(emission, digits, show) {
    cat(sprintf("\nStates known where '%s' gives them.\n", emission$columns))
  },

  state_labels = function(model) sprintf("%d ()", seq_len(model$K)),

  from_par = function(args, columns, K) known_family$build(NULL, K),

  to_par = function(part) list(par = stats::setNames(list(list()), part$columns))
))

register_part_family("known", known_family, grouped = FALSE)

# hmt_fit(known = ) as a family: the column read as known states.
known_family_argument <- function(known) {
  if (is.null(known)) return(NULL)
  if (!is.character(known) || length(known) != 1L || is.na(known) || known == "") {
    stop("'known' must be the name of one column (the known states), or NULL", call. = FALSE)
  }
  stats::setNames("known", known)
}

# The known states of a lineage's one column: whole numbers from 1 (to K when K is given), NA
# where the state is not known; an error names the column and the first row that is not.
known_codes <- function(lineage, K = NULL) {
  m <- lineage$measurements
  if (m %in% names(lineage$levels)) {
    stop(sprintf("known states '%s' must be state numbers 1 to K, not a factor", m),
         call. = FALSE)
  }
  for (t in unclass(lineage)$trees) {
    x <- t$obs[, 1]
    above <- if (is.null(K)) FALSE else x > K
    bad <- which(!is.na(x) & (x < 1 | x != round(x) | above))
    if (length(bad) > 0L) {
      first <- bad[which.min(t$rows[bad])]
      stop(sprintf(paste("known states '%s' hold %s in row %d (tree '%s', node '%s'); a known",
                         "state is a state number from 1%s, NA where it is not known"), m,
                   format(x[first]), t$rows[first], t$id, format_id(t$nodes[first]),
                   if (is.null(K)) "" else sprintf(" to %d", K)), call. = FALSE)
    }
  }
  invisible()
}
