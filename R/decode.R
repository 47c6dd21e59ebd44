#' Decode the most probable hidden states of lineage trees
#'
#' Finds, for every tree, the joint assignment of hidden states with the
#' highest probability under the model (max-sum decoding, in double
#' precision and in log space, so no likelihood underflows), and reports it
#' node by node. Every tree is decoded, whatever its shape: a single node, a
#' root that divides at once, any mix of chains and divisions. When several
#' assignments tie, the lower state wins. Missing measurements are left out
#' of a node's likelihood, as in [hmt_fit()].
#'
#' Every row also names the node's segment: an unbranched run of nodes
#' between divisions (one cell from its birth to its division, or to the end
#' of tracking). The root's segment is 0, each daughter of a division opens
#' a new segment, numbered in the tree's internal order (see
#' [hmt_lineage()]), and a node that continues its parent stays in its
#' parent's segment.
#'
#' Discrete symbols are matched to the model's by name when both the data (a
#' factor) and the model (named emission columns) name them, and by value when
#' those names are whole numbers; otherwise symbol codes are used as they are.
#' A symbol that no state emits makes every assignment of its tree
#' impossible; its states are then those of the lowest ties, with a warning
#' naming the tree and the node.
#'
#' @param object an `hmt_fit` from [hmt_fit()] or an [hmt_model()].
#' @param data lineage data (a data frame, a list of data frames or an
#'   [hmt_lineage()]); `NULL` decodes the data of the fit. For a fit to
#'   lineages imported from a tracker ([hmt_tracks()], [hmt_read_ilastik()],
#'   [hmt_read_trackmate()], ...), the tracker's own table: its rows are found
#'   among the fit's nodes by the columns the import read them by (track and
#'   frame, or node id), and get the results of their nodes.
#' @param tree,node,parent,measurements column names of `data` (see
#'   [hmt_lineage()]); `NULL` takes the names the fit was made with, and for
#'   an `hmt_model` the default column names. The measurements of a Gaussian
#'   model are matched to the columns by name (the column names of `mu`),
#'   never by position: each must be a column of `data`.
#' @return A data frame with one row per node, in the order of the rows of
#'   `data` (or of the data of the fit): `tree` and `node` (the user's ids),
#'   `state` (the decoded state, 1 to K), `segment` (the node's unbranched
#'   segment) and `parent_segment` (the segment of the node's parent; the
#'   root repeats its own). `cbind(data, hmt_decode(fit, data))` puts every
#'   state next to its row. Given a tracker's table, that table with the
#'   columns `state`, `segment` and `parent_segment` added, row for row (`NA`
#'   for a row that is no node of the fit, such as an object left untracked;
#'   nodes the import made for skipped frames have no row).
#' @seealso [hmt_posterior()] for the probability of every state at every
#'   node, [plot_lineage()]
#' @examples
#' \dontshow{threads <- hmt_threads(); hmt_threads(min(threads, 2))}
#' path <- system.file("extdata", "lineage_example.csv", package = "quillon")
#' cells <- utils::read.csv(path)
#' fit <- hmt_fit(cells, K = 3, measurements = c("size", "intensity"), seed = 1)
#' states <- hmt_decode(fit)
#' head(cbind(cells, states[c("state", "segment")]))
#' table(states$state)
#' \dontshow{hmt_threads(threads)}
#' @export
hmt_decode <- function(object, data = NULL, tree = NULL, node = NULL, parent = NULL,
                       measurements = NULL) {
  rows <- tracker_rows(object, data)
  if (!is.null(rows)) {
    return(join_rows(data, rows, hmt_decode(object), c("state", "segment", "parent_segment")))
  }
  target <- model_and_data(object, data, list(tree = tree, node = node, parent = parent,
                                              measurements = measurements))
  lineage <- target$lineage
  out <- native_decode(target$model, lineage)
  out <- structure(out, class = "data.frame", row.names = .set_row_names(length(out$state)))
  warn_impossible(target$model, lineage, "decoded states of %s are those of the lowest ties")
  out
}

# A tree with a symbol no state emits has zero likelihood under the model: it cannot be scored
# or decoded in any meaningful way. Warns naming those trees and their first such node.
warn_impossible <- function(model, lineage, consequence) {
  impossible <- family_of(model)$impossible_nodes(model, lineage)
  if (is.null(impossible)) {
    return(invisible())
  }
  trees <- unclass(lineage)$trees
  where <- character(0)
  for (i in seq_along(impossible)) {
    hit <- impossible[[i]]
    if (length(hit) > 0L) {
      where <- c(where, sprintf("node '%s' of tree '%s'", format_id(trees[[i]]$nodes[hit[1]]),
                                trees[[i]]$id))
    }
  }
  if (length(where) == 0L) {
    return(invisible())
  }
  many <- length(where) > 1L
  warning(sprintf(paste("the model gives %d tree%s zero likelihood: %s %s a symbol no state",
                        "emits, so the %s"), length(where), if (many) "s" else "",
                  paste(utils::head(where, 5L), collapse = ", "), if (many) "have" else "has",
                  sprintf(consequence, if (many) "those trees" else "that tree")),
          call. = FALSE)
}

# The model of a fit or model object, and the lineage to apply it to: the given data, or the
# data of the fit. `columns` holds the column names the caller gave (NULL: not given). New data
# for a fit are read with the fit's column names unless others are given; a Gaussian model
# reads the columns named like its measurements.
model_and_data <- function(object, data, columns) {
  given <- columns[!vapply(columns, is.null, logical(1))]
  if (inherits(object, "hmt_fit")) {
    model <- object$model
    if (is.null(data)) {
      if (length(given) > 0L) {
        stop(sprintf(paste("'%s' names a column of new 'data'; without 'data' the fit's own data",
                           "are used"), names(given)[1]), call. = FALSE)
      }
      return(list(model = model, lineage = object$lineage))
    }
    used <- object$lineage$columns
    # The default tree column stays implicit: a data frame without one is then a single tree.
    tree_required <- !is.null(given$tree) || !identical(used$tree, "tree")
    defaults <- c(used, list(measurements = model_measurements(model, object$lineage)))
  } else if (inherits(object, "hmt_model")) {
    model <- object
    if (is.null(data)) stop("'data' are needed to apply an hmt_model", call. = FALSE)
    tree_required <- !is.null(given$tree)
    defaults <- list(tree = "tree", node = "node", parent = "parent",
                     measurements = model_measurements(model, NULL))
  } else {
    stop("'object' must be an hmt_fit (see hmt_fit()) or an hmt_model (see hmt_model())",
         call. = FALSE)
  }
  if (inherits(data, "hmt_lineage")) {
    lineage <- reuse_lineage(data, given[intersect(names(given), c("tree", "node", "parent"))],
                             given$measurements)
  } else {
    use <- utils::modifyList(defaults, given)
    if (is.null(given$measurements) && !is.null(use$measurements)) {
      model_columns_present(data, use$measurements)
    }
    lineage <- make_lineage(data, use$tree, use$node, use$parent, use$measurements,
                            tree_required = tree_required)
  }
  # New data of a fit to groups say the group of each of their trees as the fit's data did.
  if (is_grouped(model) && !identical(lineage, object$lineage)) {
    lineage$groups <- read_groups(data, lineage, object$group)
  }
  if (identical(lead_model(model)$type, "mixed")) {
    lineage <- factor_measurements_as_numbers(lineage, lead_model(model)$family)
  }
  if (has_covariates(model) && !identical(lineage, object$lineage)) {
    lineage <- attach_transition_covariates(lineage, data, lead_model(model)$transitions)
  }
  list(model = model, lineage = lineage)
}

# The measurements a model reads from new data: those it names (a Gaussian model's means); for
# a model that names none the measurement of its fit's data, or NULL (the default choice of
# columns).
model_measurements <- function(model, lineage) {
  named <- family_of(model)$measurements(model)
  if (is.null(named)) lineage$measurements else named
}

# The model's measurements must be columns of new data frames, found by name.
model_columns_present <- function(data, measurements) {
  first <- if (is.data.frame(data)) data else if (is.list(data) && length(data) > 0L &&
                                                  is.data.frame(data[[1]])) data[[1]]
  if (is.null(first)) return(invisible())
  absent <- setdiff(measurements, names(first))
  if (length(absent) > 0L) {
    stop(sprintf(paste("the model's measurement '%s' is not a column of 'data' (its columns: %s);",
                       "a model finds its measurements by name"), absent[1],
                 paste(names(first), collapse = ", ")), call. = FALSE)
  }
  invisible()
}
