#' Write the states of a fit into a GEFF file
#'
#' Writes a GEFF group (Zarr v2) at `out` whose nodes carry the results of
#' the fit: the node property `state` (the decoded state of [hmt_decode()],
#' 1 to K) and `p_1`, ..., `p_K` (the probability of every state, from
#' [hmt_posterior()]), declared in the `node_props_metadata` of its
#' `.zattrs`. The new arrays are written uncompressed; [hmt_read_geff()]
#' reads the file back, and so does any Zarr reader.
#'
#' With `path`, `out` is a copy of the GEFF group at `path` (the file the
#' fit's lineage was read from with [hmt_read_geff()]) with these properties
#' added (replacing properties of those names). Its nodes are matched to the
#' fit's by their ids; a node of the file that is no node of the fit (a
#' lineage left out by `on_error = "drop"`) has them missing, and the nodes
#' that the import made for time steps a cell skipped (named
#' `"node <id>:<frame>"`) are not in the file and are left out.
#'
#' Without `path`, `out` is a new GEFF group with the fit's lineage: every
#' node (those made for skipped time steps included, so that the file
#' reads back as the same lineage), an edge from every parent to its
#' children, the time axis (the lineage's frames or times, with their
#' column name and unit; steps from the root for a lineage without frames),
#' the lineage ids (property `lineage_id`, declared as the lineage property
#' in `track_node_props`), the measurements (numbers, or factors written as
#' strings; missing where `NA`) and the results. Node ids are written as
#' 64-bit integers when every one is a whole number, as strings otherwise;
#' when the same node id is in several trees, every node is named
#' `"<tree>:<node>"`.
#'
#' @param fit an `hmt_fit` from [hmt_fit()].
#' @param out the folder to write; it must not exist yet.
#' @param path `NULL` for a new GEFF group, or the GEFF group to copy.
#' @return `out`, invisibly.
#' @seealso [hmt_read_geff()]
#' @examples
#' path <- system.file("extdata", "trackmate", "FakeTracks.geff", package = "quillon")
#' if (requireNamespace("pizzarr", quietly = TRUE)) {
#'   lin <- hmt_read_geff(path, measurements = "AREA")
#'   fit <- hmt_fit(lin, K = 2, division = "independent", covariance = "tied", seed = 1)
#'   out <- file.path(tempdir(), "states.geff")
#'   hmt_write_geff(fit, out, path = path)
#'   back <- hmt_read_geff(out, measurements = c("state", "p_1", "p_2"))
#'   head(as.data.frame(back))
#'   unlink(out, recursive = TRUE)
#' }
#' @export
hmt_write_geff <- function(fit, out, path = NULL) {
  if (!inherits(fit, "hmt_fit") || is.null(fit$lineage)) {
    stop("'fit' must be an hmt_fit from hmt_fit()", call. = FALSE)
  }
  if (!is.character(out) || length(out) != 1L || is.na(out) || out == "") {
    stop("'out' must be the path of one folder", call. = FALSE)
  }
  if (file.exists(out)) {
    stop(sprintf("'out': '%s' exists already; give a new folder", out), call. = FALSE)
  }
  if (!dir.exists(dirname(out))) {
    stop(sprintf("'out': there is no folder '%s' to write '%s' into", dirname(out),
                 basename(out)), call. = FALSE)
  }
  check_zarr_packages()
  results <- geff_results(fit)
  if (is.null(path)) {
    geff_write_new(fit$lineage, results, out)
  } else {
    geff_write_copy(path, results, out)
  }
  invisible(out)
}

# The node ids (as keys) and the result columns of the fit: state, then p_1, ..., p_K.
geff_results <- function(fit) {
  states <- hmt_decode(fit)
  post <- hmt_posterior(fit)
  p <- state_columns(fit$model)
  values <- c(list(state = as.integer(states$state)), as.list(post[p]))
  list(node = id_text(states$node), tree = states$tree, values = values)
}

# Metadata of a node property written here.
geff_prop_metadata <- function(name, x, description) {
  dtype <- if (is.character(x) || is.factor(x)) "str" else if (is.integer(x)) "int32" else
    "float64"
  list(identifier = name, dtype = dtype, varlength = FALSE, unit = NULL, name = name,
       description = description)
}

geff_result_description <- function(name) {
  if (name == "state") "decoded hidden state (quillon)" else
    sprintf("posterior probability of state %s (quillon)", sub("^p_", "", name))
}

# Writes the node property `name` (values `x`, one per node, NA where missing) of the group at
# `dir`, replacing one of that name.
geff_write_prop <- function(dir, name, x) {
  prop <- file.path(dir, "nodes", "props", name)
  unlink(prop, recursive = TRUE)
  zarr_write_group(prop)
  if (is.factor(x)) x <- as.character(x)
  gone <- is.na(x)
  zarr_write_array(file.path(prop, "values"), x)
  if (any(gone)) zarr_write_array(file.path(prop, "missing"), gone)
}

# A copy of the GEFF group at `path` with the results on its nodes.
geff_write_copy <- function(path, results, out) {
  check_folder_arg(path, "path")
  what <- sprintf("GEFF '%s'", path)
  meta <- geff_metadata(path, what)
  ids <- geff_node_ids(path, what, Inf)
  at <- match(results$node, ids)
  if (!any(!is.na(at))) {
    stop(sprintf(paste("no node of the fit is a node of %s: was the fit's lineage read from",
                       "it with hmt_read_geff()?"), what), call. = FALSE)
  }
  dir.create(out)
  done <- FALSE
  on.exit(if (!done) unlink(out, recursive = TRUE), add = TRUE)
  entries <- list.files(path, all.files = TRUE, full.names = TRUE, no.. = TRUE)
  # The copy is writable even where the source is not.
  if (!all(file.copy(entries, out, recursive = TRUE, copy.mode = FALSE))) {
    stop(sprintf("could not copy %s to '%s'", what, out), call. = FALSE)
  }
  hit <- !is.na(at)
  attrs <- meta$attrs
  for (name in names(results$values)) {
    x <- results$values[[name]]
    column <- x[0][rep(NA_integer_, length(ids))]
    column[at[hit]] <- x[hit]
    geff_write_prop(out, name, column)
    if (!is.null(attrs$geff)) {
      if (is.null(attrs$geff$node_props_metadata)) {
        attrs$geff$node_props_metadata <- structure(list(), names = character(0))
      }
      attrs$geff$node_props_metadata[[name]] <-
        geff_prop_metadata(name, x, geff_result_description(name))
    }
  }
  write_json_file(attrs, file.path(out, ".zattrs"))
  done <- TRUE
}

# A new GEFF group with the nodes, edges, times, lineage ids and measurements of `lineage` and
# the results.
geff_write_new <- function(lineage, results, out) {
  nodes <- node_table(lineage, with_parent = TRUE)
  node <- id_text(nodes$node)
  parent <- id_text(nodes$parent)
  # GEFF node ids are unique over the file; node ids unique within their tree only get its id.
  if (anyDuplicated(node) > 0L) {
    tree_text <- id_text(nodes$tree)
    node <- paste0(tree_text, ":", node)
    parent <- ifelse(is.na(parent), NA_character_, paste0(tree_text, ":", parent))
  }
  order_in <- input_order(lineage)
  trees <- unclass(lineage)$trees
  time <- unlist(lapply(trees, `[[`, "frame"), use.names = FALSE)
  time_name <- if (!is.null(lineage$time$column)) lineage$time$column else "frame"
  unit <- lineage$time$unit
  if (length(time) != length(node) || anyNA(time)) {
    # Without frames, the time of a node is its number of steps from the root.
    time <- unlist(lapply(trees, function(t) tree_depths(t$parent)), use.names = FALSE)
    time_name <- "t"
    unit <- NULL
  }
  time <- time[order_in]
  measured <- as.data.frame(lineage)[lineage$measurements]
  taken <- intersect(c(time_name, "lineage_id", names(results$values)), names(measured))
  if (length(taken) > 0L || time_name %in% c("lineage_id", names(results$values))) {
    clash <- if (length(taken) > 0L) taken[1] else time_name
    stop(sprintf(paste("the lineage has a measurement or time column '%s', which a new GEFF",
                       "file would write twice; rename it"), clash), call. = FALSE)
  }
  numeric_ids <- grepl("^-?[0-9]{1,15}$", node)
  int64 <- all(numeric_ids)
  id_values <- if (int64) as.numeric(node) else node
  at <- match(paste(id_text(results$tree), results$node),
              paste(id_text(nodes$tree), id_text(nodes$node)))
  edges <- !is.na(parent)
  source <- id_values[match(parent[edges], node)]
  target <- id_values[edges]

  dir.create(out)
  done <- FALSE
  on.exit(if (!done) unlink(out, recursive = TRUE), add = TRUE)
  zarr_write_group(file.path(out, "nodes"))
  zarr_write_group(file.path(out, "edges"))
  zarr_write_group(file.path(out, "nodes", "props"))
  zarr_write_array(file.path(out, "nodes", "ids"), id_values, int64 = int64)
  zarr_write_array(file.path(out, "edges", "ids"), cbind(source, target), int64 = int64)
  props <- list()
  add <- function(name, x, description) {
    geff_write_prop(out, name, x)
    props[[name]] <<- geff_prop_metadata(name, x, description)
  }
  add(time_name, time, "time of the node")
  if (!is.null(unit)) props[[time_name]]$unit <- unit
  tree <- nodes$tree
  add("lineage_id", if (all(grepl("^-?[0-9]{1,9}$", tree))) as.integer(tree) else
    as.character(tree), "lineage of the node")
  for (m in names(measured)) add(m, measured[[m]], "measurement")
  for (name in names(results$values)) {
    x <- results$values[[name]]
    column <- x[0][rep(NA_integer_, length(node))]
    column[at] <- x
    add(name, column, geff_result_description(name))
  }
  geff <- list(geff_version = "1.1", directed = TRUE,
               axes = list(list(name = time_name, type = "time", unit = unit)),
               node_props_metadata = props,
               edge_props_metadata = structure(list(), names = character(0)),
               track_node_props = list(lineage = "lineage_id"))
  write_json_file(list(geff = geff), file.path(out, ".zattrs"))
  write_json_file(list(zarr_format = 2L), file.path(out, ".zgroup"))
  done <- TRUE
}

# The number of steps from the root of every node of a tree given by its parent indices
# (0 for the root; parents before children).
tree_depths <- function(parent) {
  depth <- integer(length(parent))
  for (v in seq_along(parent)[-1L]) depth[v] <- depth[parent[v]] + 1L
  depth
}
