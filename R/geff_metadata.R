# The metadata of a GEFF group: the `geff` entry of its .zattrs (Zarr v2), with the axes (name,
# type, unit) of its nodes and the node properties that hold track and lineage ids.

# Checks that `path` names one folder; `arg` is the argument that gave it.
check_folder_arg <- function(path, arg) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || path == "") {
    stop(sprintf("'%s' must be the path of one folder (a GEFF group)", arg), call. = FALSE)
  }
  if (!dir.exists(path)) {
    stop(sprintf("'%s': there is no folder '%s'", arg, path), call. = FALSE)
  }
}

# The checked metadata of the GEFF group at `path`: `attrs` (the whole .zattrs), `version`,
# `directed`, `axes` (a data frame of name, type and unit), `time` (the time axis: name and
# unit), `space` (the names of the spatial axes), `lineage` and `tracklet` (the node properties
# of lineage and track ids, or NULL) and `props` (node_props_metadata, or NULL).
geff_metadata <- function(path, what) {
  file <- file.path(path, ".zattrs")
  if (!file.exists(file)) {
    if (file.exists(file.path(path, "zarr.json"))) {
      stop(sprintf("%s is stored in Zarr v3, and only Zarr v2 is read", what), call. = FALSE)
    }
    stop(sprintf("%s is not a GEFF group: it has no file '.zattrs'", what), call. = FALSE)
  }
  attrs <- read_json_file(file, what)
  geff <- if (is.list(attrs) && !is.null(names(attrs))) attrs$geff
  # Versions before 0.2 kept the entries at the top of .zattrs.
  if (is.null(geff) && is.list(attrs) && !is.null(attrs$geff_version)) geff <- attrs
  if (!is.list(geff) || is.null(names(geff))) {
    stop(sprintf("%s is not a GEFF group: its '.zattrs' has no 'geff' entry", what),
         call. = FALSE)
  }
  text <- function(x, field) {
    if (is.null(x)) return(NULL)
    if (!is.character(x) || length(x) != 1L) {
      stop(sprintf("%s: the GEFF metadata entry '%s' is not a string", what, field),
           call. = FALSE)
    }
    x
  }
  version <- text(geff$geff_version, "geff_version")
  axes <- geff_axes(geff, what, text)
  time <- axes[axes$type %in% "time", , drop = FALSE]
  if (nrow(time) == 0L) {
    stop(sprintf(paste("%s declares no time axis (an entry of 'axes' with type \"time\"), so",
                       "the frames of its nodes are not known%s"), what,
                 if (nrow(axes) > 0L) sprintf(" (its axes: %s)", paste(axes$name, collapse = ", "))
                 else ""), call. = FALSE)
  }
  if (nrow(time) > 1L) {
    stop(sprintf("%s declares %d time axes (%s); a lineage has one", what, nrow(time),
                 paste(time$name, collapse = ", ")), call. = FALSE)
  }
  track <- geff$track_node_props
  if (!is.null(track) && !(is.list(track) && (length(track) == 0L || !is.null(names(track))))) {
    stop(sprintf("%s: the GEFF metadata entry 'track_node_props' is not an object", what),
         call. = FALSE)
  }
  props <- geff$node_props_metadata
  list(attrs = attrs, version = version, directed = !identical(geff$directed, FALSE),
       axes = axes, time = list(name = time$name, unit = time$unit[[1]]),
       space = axes$name[axes$type %in% "space"],
       lineage = text(track$lineage, "track_node_props.lineage"),
       tracklet = text(track$tracklet, "track_node_props.tracklet"),
       props = if (is.list(props)) props)
}

# The axes of the GEFF metadata `geff`: from its `axes` list, or from the `axis_names`,
# `axis_types` and `axis_units` lists of versions before 1.0.
geff_axes <- function(geff, what, text) {
  out <- data.frame(name = character(0), type = character(0), stringsAsFactors = FALSE)
  out$unit <- list()
  if (!is.null(geff$axes)) {
    if (!is.list(geff$axes)) {
      stop(sprintf("%s: the GEFF metadata entry 'axes' is not a list", what), call. = FALSE)
    }
    entries <- lapply(seq_along(geff$axes), function(i) {
      a <- geff$axes[[i]]
      field <- sprintf("axes[%d]", i)
      if (!is.list(a) || is.null(a$name)) {
        stop(sprintf("%s: the GEFF metadata entry '%s' has no name", what, field), call. = FALSE)
      }
      list(name = text(a$name, paste0(field, ".name")),
           type = if (is.null(a$type)) NA_character_ else text(a$type, paste0(field, ".type")),
           unit = text(a$unit, paste0(field, ".unit")))
    })
  } else if (!is.null(geff$axis_names)) {
    names <- unlist(geff$axis_names)
    types <- unlist(lapply(geff$axis_types, function(x) if (is.null(x)) NA_character_ else x))
    units <- geff$axis_units
    if (!is.character(names) || length(types) != length(names) && !is.null(geff$axis_types)) {
      stop(sprintf("%s: the GEFF metadata entries 'axis_names' and 'axis_types' do not agree",
                   what), call. = FALSE)
    }
    entries <- lapply(seq_along(names), function(i) {
      list(name = names[i], type = if (is.null(types)) NA_character_ else types[i],
           unit = if (length(units) >= i && is.character(units[[i]])) units[[i]])
    })
  } else {
    return(out)
  }
  if (length(entries) == 0L) return(out)
  out <- data.frame(name = vapply(entries, `[[`, "", "name"),
                    type = vapply(entries, `[[`, "", "type"), stringsAsFactors = FALSE)
  out$unit <- lapply(entries, `[[`, "unit")
  twice <- anyDuplicated(out$name)
  if (twice > 0L) {
    stop(sprintf("%s: the GEFF metadata names axis '%s' twice", what, out$name[twice]),
         call. = FALSE)
  }
  out
}
