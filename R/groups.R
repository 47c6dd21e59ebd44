# Groups of trees a fit compares (conditions, treatments): the group of every tree, from a
# column of the data constant within each tree, or from the names of combined lineages.

# The blocks of a model a fit may share between its groups or estimate per group.
group_blocks <- c("emission", "init", "sequential", "division")

# The group of every tree of `lineage` from column `group` of `data` (the data the lineage was
# made of: a data frame, or a list of them bound in order), or from the lineage's own groups
# when `data` is a lineage or the column is the one c() names.
read_groups <- function(data, lineage, group) {
  if (!is.character(group) || length(group) != 1L || is.na(group) || group == "") {
    stop("'group' must be the name of one column, or NULL", call. = FALSE)
  }
  if (inherits(data, "hmt_lineage") || (is.list(data) && !is.data.frame(data) &&
                                         !is.null(names(data)))) {
    if (is.null(lineage$groups)) {
      stop(sprintf(paste("'group' is \"%s\", but the lineage has no groups (combine lineages",
                         "with names, c(a = ..., b = ...), or give the data frame with the",
                         "column)"), group), call. = FALSE)
    }
    return(lineage$groups)
  }
  frames <- if (is.data.frame(data)) list(data) else data
  absent <- which(!vapply(frames, function(f) group %in% names(f), logical(1)))
  if (length(absent) > 0L) {
    stop(sprintf("'group': 'data' has no column '%s'", group), call. = FALSE)
  }
  values <- unlist(lapply(frames, function(f) id_text(f[[group]])), use.names = FALSE)
  vapply(unclass(lineage)$trees, function(t) {
    mine <- unique(values[t$rows])
    if (length(mine) != 1L || is.na(mine)) {
      stop(sprintf(paste("'group': column '%s' must be one value in every tree, but tree '%s'",
                         "holds %s"), group, t$id,
                   paste0("'", utils::head(mine, 3L), "'", collapse = ", ")), call. = FALSE)
    }
    mine
  }, character(1))
}

# `shared` as hmt_fit() takes it: some of group_blocks.
check_shared <- function(shared) {
  if (!is.character(shared) || anyNA(shared) || !all(shared %in% group_blocks)) {
    stop(sprintf("'shared' must be some of %s (or character(0))",
                 paste0("\"", group_blocks, "\"", collapse = ", ")), call. = FALSE)
  }
  unique(shared)
}

# A model per group: a named list of hmt_models of the same kind (class "hmt_groups"), the
# blocks the groups share equal in all of them.
as_groups <- function(model, groups) {
  structure(stats::setNames(rep(list(model), length(groups)), groups), class = "hmt_groups")
}

is_grouped <- function(model) inherits(model, "hmt_groups")

# The first group's model, which tells the kind of model (its family, sizes, measurements).
lead_model <- function(model) if (is_grouped(model)) model[[1]] else model

# The group of each tree of `lineage` (all, or those chosen by `which`) as a number of the
# groups of `model`, for the entry points; NULL for a model of one group.
native_groups <- function(model, lineage, which = seq_along(lineage)) {
  if (!is_grouped(model)) return(NULL)
  groups <- lineage$groups[which]
  at <- match(groups, names(model))
  if (anyNA(at)) {
    stop(sprintf("tree '%s' is of group '%s', which the model does not have (its groups: %s)",
                 lineage$trees[[which[which(is.na(at))[1]]]]$id, groups[is.na(at)][1],
                 paste(names(model), collapse = ", ")), call. = FALSE)
  }
  as.integer(at)
}

# Every group's model renumbered by one permutation: that which numbers the first group's
# states as hmt_fit() numbers them, so that a state is the same state in every group.
relabel_groups <- function(model) {
  keys <- family_of(model[[1]])$order_keys(model[[1]])
  perm <- do.call(order, unname(keys))
  structure(lapply(model, permute_states, perm = perm), class = "hmt_groups")
}

# The fit as its first group's model sees it, for what reads one model (with the whole fit for
# what only the whole model gives, its node posteriors).
lead_fit <- function(fit) {
  if (!is_grouped(fit$model)) return(fit)
  out <- fit
  out$model <- lead_model(fit$model)
  out$whole <- fit
  out
}

# The block of group_blocks every parameter group of free_parameters() belongs to.
parameter_block <- function(terms) {
  group <- parameter_groups(terms)
  ifelse(group == "init", "init", ifelse(group == "trans_seq", "sequential",
                                         ifelse(group %in% c("trans_div", "daughter"), "division",
                                                "emission")))
}

# The free parameters of a model per group (`parameters(model)` of one group's model): those of
# a shared block once, under their own names, the others of every group, named "group:term".
group_parameters <- function(model, shared, parameters) {
  per <- lapply(model, parameters)
  block <- parameter_block(names(per[[1]]))
  out <- list()
  for (b in unique(block)) {
    at <- block == b
    out[[b]] <- if (b %in% shared) per[[1]][at] else {
      unlist(lapply(names(per), function(g) {
        stats::setNames(per[[g]][at], paste0(g, ":", names(per[[g]])[at]))
      }), use.names = TRUE)
    }
  }
  unlist(unname(out))
}

# "groups (cond): EGF, PBS; shared: emission" for printing.
groups_text <- function(fit) {
  groups <- if (is_grouped(fit$model)) names(fit$model) else names(fit$groups)
  sprintf("groups ('%s'): %s; shared by all: %s", fit$group, paste(groups, collapse = ", "),
          if (length(fit$shared) == 0L) "nothing" else paste(fit$shared, collapse = ", "))
}

# The parameters of summary() of a fit to groups: a shared block once, every other block of
# every group.
print_group_summary <- function(x, digits, show) {
  models <- x$groups
  by_block <- list(
    init = list(title = "Initial state distribution", field = "init"),
    sequential = list(title = "Sequential transitions (row: mother state, column: next state)",
                      field = "trans_seq"),
    division = list(title = paste("Divisions (row: mother state, column: first daughter:second",
                                  "daughter)"), field = "trans_div"))
  for (b in names(by_block)) {
    if (b != "init" && !x$informed[[b]]) next
    block <- by_block[[b]]
    if (b %in% x$shared) {
      cat(sprintf("\n%s, shared:\n", block$title))
      show(models[[1]][[block$field]])
    } else {
      for (g in names(models)) {
        cat(sprintf("\n%s, group %s:\n", block$title, g))
        show(models[[g]][[block$field]])
      }
    }
  }
  family <- family_of(models[[1]])
  if ("emission" %in% x$shared) {
    cat("\nEmissions, shared:")
    family$print_summary(family$summarise(models[[1]]), digits, show)
  } else {
    for (g in names(models)) {
      cat(sprintf("\nEmissions, group %s:", g))
      family$print_summary(family$summarise(models[[g]]), digits, show)
    }
  }
  x
}

# Functions that read one emission model refuse fits whose groups have their own.
refuse_group_emissions <- function(fit, what) {
  if (is_grouped(fit$model) && !"emission" %in% fit$shared) {
    stop(sprintf("%s needs one emission model; this fit's groups have their own (shared = %s)",
                 what, deparse(fit$shared)), call. = FALSE)
  }
}

# Functions that do not yet work per group refuse fits to groups.
refuse_groups <- function(fit, what) {
  if (is_grouped(fit$model)) {
    stop(sprintf("%s does not yet take fits of several groups", what), call. = FALSE)
  }
}
