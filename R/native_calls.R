# Glue between the R objects (hmt_model, hmt_lineage) and the interface entry points:
# quillon_fit (EM from several starts), quillon_posterior and quillon_decode. All three take
# models as named lists in the layout of an hmt_model and the trees as list(parent, obs): per
# tree the internal parent index of every node (0 for the root) and the measurements (a D x n
# matrix, NA where missing, or n symbol codes of the model, NA where missing).

# The fields of a model that the entry points read, without names.
fit_model_argument <- function(model) {
  if (is_grouped(model)) return(list(groups = unname(lapply(model, fit_model_argument))))
  c(list(init = unname(model$init), trans_seq = unname(model$trans_seq),
         trans_div = unname(model$trans_div)), family_of(model)$native_model(model),
    if (!is.null(model$transitions)) {
      list(coef_seq = unname(model$coef_seq), coef_div = unname(model$coef_div))
    })
}

# The trees of the lineage (all, or those chosen by `which`) as the entry points take them. A
# family with native_columns() hands over the lineage's own matrices and the columns to read.
native_trees <- function(model, lineage, which = seq_along(lineage)) {
  trees <- unclass(lineage)$trees[which]
  lead <- lead_model(model)
  family <- family_of(lead)
  columns <- if (!is.null(family$native_columns)) family$native_columns(lead, lineage)
  obs <- if (is.null(columns)) family$native_obs(lead, lineage, trees) else
    lapply(trees, `[[`, "obs")
  c(list(parent = lapply(trees, function(t) as.integer(t$parent)), obs = obs),
    if (!is.null(columns)) list(columns = columns),
    if (is_grouped(model)) list(group = native_groups(model, lineage, which)),
    if (has_covariates(model)) list(covariates = native_covariates(lineage, trees)))
}

# The measurements of native_trees() `input` in the layout of native_obs(), as start_data() reads
# them.
start_obs <- function(model, lineage, input) {
  if (is.null(input$columns)) return(input$obs)
  lead <- lead_model(model)
  family_of(lead)$native_obs(lead, lineage, unclass(lineage)$trees)
}

interface_control <- function(model) {
  lead <- lead_model(model)
  c(list(type = family_of(lead)$native_type(lead)),
    if (is_grouped(model)) list(groups = length(model)))
}

# Node posteriors and log-likelihoods under `model`: prob, the n x K probabilities of all nodes
# in internal order (trees in lineage order); loglik, one per tree (named by tree key); total,
# their sum, the log-likelihood EM reports for the same model.
native_posterior <- function(model, lineage) {
  res <- .Call("quillon_posterior", fit_model_argument(model), native_trees(model, lineage),
               interface_control(model), PACKAGE = "quillon")
  prob <- do.call(rbind, res$posterior)
  loglik <- as.numeric(res$loglik)
  names(loglik) <- vapply(unclass(lineage)$trees, `[[`, character(1), "id")
  list(prob = prob, loglik = loglik, total = as.numeric(res$total))
}

# The node posteriors as native_posterior() gives them, but prob a list of K columns in the order
# of the input rows (see input_order()), written there by the entry point, and keys their key
# columns (key_columns()).
native_posterior_columns <- function(model, lineage) {
  res <- .Call("quillon_posterior", fit_model_argument(model), trees_with_rows(model, lineage),
               interface_control(model), PACKAGE = "quillon")
  loglik <- as.numeric(res$loglik)
  names(loglik) <- vapply(unclass(lineage)$trees, `[[`, character(1), "id")
  list(prob = res$posterior, loglik = loglik, total = as.numeric(res$total),
       keys = key_columns(res$keys, lineage))
}

# Max-sum decoding of every tree: list(tree, node, state, segment, parent_segment), the key
# columns and integer columns over all nodes in the order of the input rows.
native_decode <- function(model, lineage) {
  res <- .Call("quillon_decode", fit_model_argument(model), trees_with_rows(model, lineage),
               interface_control(model), PACKAGE = "quillon")
  c(key_columns(res$keys, lineage), res[c("state", "segment", "parent_segment")])
}

# native_trees() with the rows the entry points write their results into and the key columns
# they write beside them. The rows are those the lineage keeps; the entry points rank them when
# they do not number 1 to the count of nodes (a lineage of some trees of the data).
trees_with_rows <- function(model, lineage) {
  rows <- lapply(unclass(lineage)$trees, function(t) as.integer(t$rows))
  c(native_trees(model, lineage), list(rows = rows, rank_rows = TRUE, keys = native_keys(lineage)))
}

# The ids the entry points write beside their results as the key columns, tree and node, on the
# workers: those of a lineage whose tree ids and node ids are plain numbers (the node ids of one
# type). NULL for text or factor ids and lineages of several conditions, whose keys come from
# node_table().
native_keys <- function(lineage) {
  plain <- function(x) typeof(x) %in% c("integer", "double") && is.null(attributes(x))
  nodes <- lapply(unclass(lineage)$trees, `[[`, "nodes")
  type <- typeof(nodes[[1]])
  if (!is.null(lineage$groups) || !plain(lineage$tree_ids) ||
      !all(vapply(nodes, function(x) plain(x) && typeof(x) == type, TRUE))) {
    return(NULL)
  }
  list(tree = lineage$tree_ids, node = nodes)
}

# The key columns of a result in the order of the input rows, as node_table() has them.
key_columns <- function(keys, lineage) {
  if (is.null(keys)) return(node_table(lineage))
  structure(keys, class = "data.frame", row.names = .set_row_names(length(keys$tree)))
}

# One call of the EM entry point: every start runs its own EM for at most max_iter M-steps, on
# `trees` (from native_trees()), or with per_start = TRUE on trees[[i]] for start i. Returns one
# record per start: status ("ok", or why the start broke down), message, model (an hmt_model;
# NULL unless ok), loglik (one value per E-step), converged, iterations and tree_loglik.
# first_start and first_iteration number the progress lines.
native_fit <- function(starts, trees, settings, max_iter, first_start = 1L, first_iteration = 0L,
                       progress = NULL, per_start = FALSE) {
  control <- c(settings, list(max_iter = as.integer(max_iter),
                              first_start = as.integer(first_start),
                              first_iteration = as.integer(first_iteration), progress = progress,
                              trees_per_start = per_start))
  res <- .Call("quillon_fit", lapply(starts, fit_model_argument), trees, control,
               PACKAGE = "quillon")
  lapply(seq_along(starts), function(i) fit_record(res[[i]], starts[[i]]))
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
  if (identical(record$status, "ok")) {
    record$model <- fitted_model(res$model, start)
    if (is.null(record$model)) {
      record$status <- "invalid"
      record$message <- paste("the re-estimated parameters are not finite (measurements of",
                              "very different scales, or a state fitted to almost nothing)")
    }
  }
  record
}

# The re-estimated model as an hmt_model with the start's measurement or symbol names; NULL
# when the parameters do not make a valid model.
fitted_model <- function(m, start) {
  if (is_grouped(start)) {
    models <- lapply(seq_along(start), function(g) fitted_model(m$groups[[g]], start[[g]]))
    if (any(vapply(models, is.null, logical(1)))) return(NULL)
    return(structure(stats::setNames(models, names(start)), class = "hmt_groups"))
  }
  K <- start$K
  shape <- function(x, dims) {
    if (length(x) != prod(dims)) {
      stop(sprintf("the EM entry point returned %d values where %s were expected", length(x),
                   paste(dims, collapse = " x ")), call. = FALSE)
    }
    array(as.numeric(x), dims)
  }
  args <- c(list(init = as.vector(shape(m$init, K)), trans_seq = shape(m$trans_seq, c(K, K)),
                 trans_div = shape(m$trans_div, c(K, K * K))),
            family_of(start)$read_native(m, start, shape))
  model <- tryCatch(do.call(hmt_model, args), error = function(e) NULL)
  if (is.null(model) || is.null(start$transitions)) return(model)
  coef <- list(shape(m$coef_seq, dim(start$coef_seq)), shape(m$coef_div, dim(start$coef_div)))
  if (!all(is.finite(unlist(coef)))) return(NULL)
  with_coefficients(model, start$transitions, coef[[1]], coef[[2]])
}

# The table of a forest (see relabel_forest()), from the tree of every row, the codes of its
# node id and of its parent id (NA for none; codes from 1 to `width`), whether it is a root, its
# rank among the node ids, and the number of trees. Returns every row's parent row (0 for none),
# whether its id repeats an earlier one of its tree, the rows in preorder tree after tree, and the
# rows reached from every tree's root (0 for a tree not walked) and, for every row in preorder,
# the place of its parent among its tree's rows in preorder (0 for the root).
native_forest <- function(tree, code, parent_code, root, rank, trees, width) {
  table <- .Call("quillon_forest", as.integer(tree), as.integer(code), as.integer(parent_code),
                 as.logical(root), as.integer(rank), as.integer(trees), as.integer(width),
                 PACKAGE = "quillon")
  list(parent = table$parent, twice = table$twice == 1, rows = table$rows,
       reached = as.integer(table$reached), preorder_parent = table$preorder_parent)
}
