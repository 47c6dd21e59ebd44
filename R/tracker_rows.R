# States back onto the rows of a tracker's table. A lineage made by an importer keeps the
# columns of the tracker's table its nodes are found by (its track and frame, or its node id);
# a table with those columns, rather than the node table's, gets the results of the fit's own
# nodes row for row. Nodes the import made for skipped frames have no row and are left out.

# The node of every row of `data` when `data` is a table of the tracker the fit's lineage was
# imported from; NULL when it is not (a node table, a lineage, new data).
tracker_rows <- function(object, data) {
  if (!inherits(object, "hmt_fit") || !is.data.frame(data)) return(NULL)
  lineage <- object$lineage
  keys <- lineage$keys
  if (is.null(keys) || !all(unlist(keys) %in% names(data))) return(NULL)
  columns <- lineage$columns
  if (all(c(columns$node, columns$parent) %in% names(data))) return(NULL)
  node <- if (!is.null(keys$node)) {
    id_text(data[[keys$node]])
  } else {
    paste0(track_key(data[[keys$track]]), ":", frame_label(data[[keys$frame]]))
  }
  known <- id_text(unlist(lapply(unclass(lineage)$trees, `[[`, "nodes"), use.names = FALSE))
  hit <- node %in% known
  if (!any(hit)) {
    stop(sprintf(paste("no row of 'data' is a node of the fit (found by %s); to apply the fit to",
                       "new tracks, import them and give the lineage as 'data'"),
                 paste0("'", unlist(keys), "'", collapse = " and ")), call. = FALSE)
  }
  if (!all(hit)) {
    message(sprintf(paste("%d row%s of 'data' %s no node of the fit (an object not tracked, or a",
                          "lineage left out): %s NA"), sum(!hit), if (sum(!hit) == 1L) "" else "s",
                    if (sum(!hit) == 1L) "is" else "are", if (sum(!hit) == 1L) "its results are"
                    else "their results are"))
  }
  node[!hit] <- NA_character_
  node
}

# `data` with the columns `columns` of `results` (a table with a node column, one row per node)
# for the node of every row.
join_rows <- function(data, rows, results, columns) {
  at <- match(rows, id_text(results$node))
  for (column in columns) data[[column]] <- results[[column]][at]
  data
}
