# The node and edge arrays of a GEFF group: the ids, and properties stored as a `values` array
# (one row per node) with an optional `missing` array (TRUE where the node has no value).

# The node ids of the GEFF group at `path`, as keys (see track_key()); at most `max_nodes`.
geff_node_ids <- function(path, what, max_nodes) {
  dir <- file.path(path, "nodes", "ids")
  count <- prod(zarr_array_meta(dir, "nodes/ids", what, Inf)$shape)
  if (count > max_nodes) {
    stop(sprintf("%s holds %.0f nodes, more than max_nodes = %.4g", what, count, max_nodes),
         call. = FALSE)
  }
  ids <- zarr_read(dir, "nodes/ids", what, max_elements = max_nodes, every_chunk = TRUE)
  if (!is.null(dim(ids))) {
    stop(sprintf("%s: 'nodes/ids' has %d dimensions; it is a list of node ids", what,
                 length(dim(ids))), call. = FALSE)
  }
  if (grepl("f[248]$", attr(ids, "dtype"))) {
    stop(sprintf("%s: 'nodes/ids' holds floating-point numbers; node ids are integers or strings",
                 what), call. = FALSE)
  }
  if (length(ids) == 0L) {
    stop(sprintf("%s holds no node", what), call. = FALSE)
  }
  track_key(as.vector(ids))
}

# The edges of the GEFF group: a data frame of source and target keys.
geff_edges <- function(path, what, max_edges) {
  ids <- zarr_read(file.path(path, "edges", "ids"), "edges/ids", what,
                   max_elements = 2 * max_edges, every_chunk = TRUE)
  if (length(ids) == 0L) {
    return(data.frame(source = character(0), target = character(0), stringsAsFactors = FALSE))
  }
  if (length(dim(ids)) != 2L || dim(ids)[2] != 2L) {
    stop(sprintf("%s: 'edges/ids' has shape %s; it holds one row of source and target per edge",
                 what, paste(if (is.null(dim(ids))) length(ids) else dim(ids), collapse = " x ")),
         call. = FALSE)
  }
  data.frame(source = track_key(as.vector(ids[, 1])), target = track_key(as.vector(ids[, 2])),
             stringsAsFactors = FALSE)
}

# The node properties of the GEFF group: a data frame with the name of every property folder,
# its data type, whether it holds one value per node (`scalar`) and `problem`: NA, or the error
# that reading it would be (a property the import does not need may be of a kind it cannot
# read). From the array metadata alone.
geff_node_props <- function(path, what, n) {
  root <- file.path(path, "nodes", "props")
  names <- if (dir.exists(root)) list.files(root, all.files = FALSE) else character(0)
  names <- names[dir.exists(file.path(root, names))]
  info <- lapply(names, function(p) {
    tryCatch({
      meta <- zarr_array_meta(file.path(root, p, "values"), sprintf("nodes/props/%s/values", p),
                              what, max_elements = Inf)
      if (length(meta$shape) == 0L || meta$shape[1] != n) {
        stop(sprintf("%s: node property '%s' has %s values for %.0f nodes", what, p,
                     if (length(meta$shape) == 0L) "no list of" else format(meta$shape[1]), n),
             call. = FALSE)
      }
      list(dtype = meta$dtype, scalar = length(meta$shape) == 1L, problem = NA_character_)
    }, error = function(e) list(dtype = NA_character_, scalar = FALSE,
                                problem = conditionMessage(e)))
  })
  data.frame(name = names, dtype = vapply(info, `[[`, "", "dtype"),
             scalar = vapply(info, `[[`, TRUE, "scalar"),
             problem = vapply(info, `[[`, "", "problem"), stringsAsFactors = FALSE)
}

# The values of the scalar node property `name`, NA where its `missing` array says so; booleans
# as 0 and 1.
geff_prop_values <- function(path, name, what, n) {
  dir <- file.path(path, "nodes", "props", name)
  values <- zarr_read(file.path(dir, "values"), sprintf("nodes/props/%s/values", name), what,
                      max_elements = n)
  dtype <- attr(values, "dtype")
  values <- as.vector(values)
  if (is.logical(values)) values <- as.integer(values)
  if (dir.exists(file.path(dir, "missing"))) {
    missing <- zarr_read(file.path(dir, "missing"), sprintf("nodes/props/%s/missing", name),
                         what, max_elements = n)
    if (!is.null(dim(missing)) || length(missing) != n) {
      stop(sprintf("%s: the 'missing' array of node property '%s' does not have one value per node",
                   what, name), call. = FALSE)
    }
    values[as.logical(missing) %in% TRUE] <- NA
  }
  attr(values, "dtype") <- dtype
  values
}
