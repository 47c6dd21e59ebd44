# Lineages of several experiments in one: c() and rbind() of lineages, and the groups of trees
# (conditions) a fit compares.

#' Combine lineages
#'
#' `c()` (or `rbind()`) of [hmt_lineage()] objects puts their trees into one
#' lineage, in order. The lineages must have the same measurements; factor
#' measurements get the union of their levels. Named arguments name the
#' group of their trees (`c(PBS = a, EGF = b)`), which [hmt_fit()] can
#' compare (`group = "group"`); trees of different lineages with the same id
#' are kept apart by the names, their ids becoming `"PBS:1"`, `"EGF:1"`.
#'
#' @param ... lineages, optionally named.
#' @param deparse.level not used.
#' @return An [hmt_lineage()].
#' @examples
#' a <- hmt_lineage(data.frame(node = 1:3, parent = c(NA, 1, 2), x = c(1, 2, 3)))
#' b <- hmt_lineage(data.frame(node = 1:2, parent = c(NA, 1), x = c(5, 6)))
#' both <- c(PBS = a, EGF = b)
#' both
#' both$groups
#' @name c.hmt_lineage
#' @export
c.hmt_lineage <- function(...) combine_lineages(list(...))

#' @rdname c.hmt_lineage
#' @export
rbind.hmt_lineage <- function(..., deparse.level = 1) combine_lineages(list(...))

combine_lineages <- function(parts) {
  if (!all(vapply(parts, inherits, logical(1), "hmt_lineage"))) {
    stop("only lineages combine with a lineage (make the others with hmt_lineage())",
         call. = FALSE)
  }
  labels <- names(parts)
  named <- !is.null(labels) && all(!is.na(labels) & labels != "")
  if (!is.null(labels) && !named) {
    stop("name every lineage, or none", call. = FALSE)
  }
  if (named) distinct_names(labels, "the names of the lineages")
  first <- unclass(parts[[1]])
  for (i in seq_along(parts)[-1L]) {
    if (!identical(parts[[i]]$measurements, first$measurements)) {
      stop(sprintf("lineage %d has the measurements %s, not those of the first (%s)", i,
                   paste(parts[[i]]$measurements, collapse = ", "),
                   paste(first$measurements, collapse = ", ")), call. = FALSE)
    }
  }
  for (m in first$measurements) {
    coded <- vapply(parts, function(p) m %in% names(p$levels), logical(1))
    if (any(coded) && !all(coded)) {
      stop(sprintf("measurement '%s' is a factor in lineage %d but not in lineage %d", m,
                   which(coded)[1], which(!coded)[1]), call. = FALSE)
    }
  }
  levels <- combined_levels(parts)
  offset <- 0L
  trees <- list()
  ids <- list()
  groups <- character(0)
  for (i in seq_along(parts)) {
    part <- unclass(parts[[i]])
    part_trees <- lapply(part$trees, function(t) {
      t$obs <- recode_levels(t$obs, part$levels, levels)
      t$rows <- t$rows + offset
      if (named) t$id <- paste0(labels[i], ":", t$id)
      t
    })
    offset <- offset + max(vapply(part$trees, function(t) max(t$rows), integer(1)))
    trees <- c(trees, part_trees)
    ids[[i]] <- if (named) paste0(labels[i], ":", id_text(part$tree_ids)) else part$tree_ids
    groups <- c(groups, if (named) rep(labels[i], length(part$trees)) else
      tree_groups(parts[[i]]))
  }
  keys <- vapply(trees, `[[`, character(1), "id")
  twice <- anyDuplicated(keys)
  if (twice > 0L) {
    stop(sprintf(paste("tree '%s' is in more than one lineage; name the lineages",
                       "(c(a = ..., b = ...)) to keep their trees apart"), keys[twice]),
         call. = FALSE)
  }
  out <- first
  out$trees <- trees
  out$tree_ids <- do.call(c, ids)
  out$levels <- levels
  out$groups <- if (length(groups) == length(trees)) groups
  same <- function(field) {
    values <- lapply(parts, `[[`, field)
    if (all(vapply(values, identical, logical(1), values[[1]]))) values[[1]]
  }
  out$keys <- same("keys")
  out$time <- same("time")
  structure(out, class = class(parts[[1]]))
}

# The group of every tree of a lineage, or NULL.
tree_groups <- function(lineage) lineage$groups

# The levels of every factor measurement over all the lineages: their union, in order of
# appearance.
combined_levels <- function(parts) {
  names <- unique(unlist(lapply(parts, function(p) names(p$levels))))
  stats::setNames(lapply(names, function(m) {
    unique(unlist(lapply(parts, function(p) p$levels[[m]])))
  }), names)
}

# Measurement codes of a lineage's factor levels as codes of the combined levels.
recode_levels <- function(obs, from, to) {
  for (m in names(from)) {
    obs[, m] <- match(from[[m]], to[[m]])[obs[, m]]
  }
  obs
}
