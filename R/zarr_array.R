# Zarr v2 arrays of a GEFF group. The metadata are checked here, the chunks decompressed here
# (zarr_decode_chunk(): every chunk must expand to its size), and pizzarr turns the plain chunks
# into an R array (byte order, types, chunk layout, fill values for absent chunks).

# Zarr v2 data types read: booleans, integers and floats of any byte order, fixed-width Unicode
# and byte strings, and variable-length UTF-8 strings (the object type with the vlen-utf8
# filter).
zarr_dtype_pattern <- "^([<>|=]?)(b1|[iu][1248]|f[248]|U[0-9]+|S[0-9]+|O)$"

# Stops unless the packages that read Zarr files are installed (pizzarr brings qs2, for Zstd,
# and jsonlite).
check_zarr_packages <- function() {
  missing <- c("pizzarr", "qs2", "jsonlite")
  missing <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing) > 0L) {
    stop(sprintf(paste("reading and writing GEFF files needs the package%s %s:",
                       "install.packages(\"pizzarr\") installs them"),
                 if (length(missing) == 1L) "" else "s", paste(missing, collapse = ", ")),
         call. = FALSE)
  }
}

# Metadata files larger than this are refused rather than parsed.
zarr_max_metadata_bytes <- 16 * 1024^2

# The parsed JSON file `file`; `label` names it in errors.
read_json_file <- function(file, label) {
  size <- file.size(file)
  if (is.na(size) || dir.exists(file)) {
    stop(sprintf("%s: there is no file '%s'", label, file), call. = FALSE)
  }
  if (size > zarr_max_metadata_bytes) {
    stop(sprintf("%s: '%s' holds %.0f bytes, too many for metadata", label, file, size),
         call. = FALSE)
  }
  bytes <- readBin(file, "raw", size)
  text <- if (any(bytes == as.raw(0))) NA_character_ else rawToChar(bytes)
  if (is.na(text) || !validUTF8(text)) {
    stop(sprintf("%s: '%s' is not valid JSON (it is not UTF-8 text)", label, file), call. = FALSE)
  }
  Encoding(text) <- "UTF-8"
  tryCatch(jsonlite::fromJSON(text, simplifyVector = FALSE), error = function(e) {
    stop(sprintf("%s: '%s' is not valid JSON (%s)", label, file,
                 trimws(strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1]][1])),
         call. = FALSE)
  })
}

# The checked .zarray metadata of the array in folder `dir`; `name` is its path in the group
# and `what` names the group in errors. Arrays with more than `max_elements` elements are
# refused before any chunk is read.
zarr_array_meta <- function(dir, name, what, max_elements) {
  file <- file.path(dir, ".zarray")
  if (!file.exists(file)) {
    if (file.exists(file.path(dir, "zarr.json"))) {
      stop(sprintf("%s: array '%s' is stored in Zarr v3, and only Zarr v2 is read", what, name),
           call. = FALSE)
    }
    stop(sprintf("%s: there is no array '%s' (no file '%s')", what, name, file), call. = FALSE)
  }
  meta <- read_json_file(file, what)
  bad <- function(why) {
    stop(sprintf("%s: array '%s' has %s in '%s'", what, name, why, file), call. = FALSE)
  }
  if (!is.list(meta) || is.null(names(meta))) bad("no metadata object")
  if (!identical(meta$zarr_format, 2L)) bad("no 'zarr_format' of 2")
  whole_list <- function(x, from) {
    is.list(x) && all(vapply(x, function(v) {
      is.numeric(v) && length(v) == 1L && !is.na(v) && v == round(v) && v >= from && v < 2^53
    }, logical(1)))
  }
  if (!whole_list(meta$shape, 0)) bad("no 'shape' of whole numbers")
  if (!whole_list(meta$chunks, 1) || length(meta$chunks) != length(meta$shape)) {
    bad("no 'chunks' of whole numbers from 1, one per dimension of its shape")
  }
  dtype <- meta$dtype
  if (!is.character(dtype) || length(dtype) != 1L || !grepl(zarr_dtype_pattern, dtype)) {
    bad(sprintf("the data type %s, which is not read (booleans, integers, floats and strings are)",
                if (is.character(dtype) && length(dtype) == 1L) sprintf("'%s'", dtype) else
                  "of a record"))
  }
  if (!(identical(meta$order, "C") || identical(meta$order, "F"))) bad("no 'order' of C or F")
  sep <- if (is.null(meta$dimension_separator)) "." else meta$dimension_separator
  if (!(identical(sep, ".") || identical(sep, "/"))) {
    bad("a 'dimension_separator' other than . or /")
  }
  compressor <- meta$compressor
  if (!is.null(compressor)) {
    id <- if (is.list(compressor)) compressor$id
    if (!is.character(id) || length(id) != 1L || !(id %in% zarr_compressors)) {
      bad(sprintf("the compressor %s, which is not read (%s are)",
                  if (is.character(id) && length(id) == 1L) sprintf("'%s'", id) else
                    "without an id",
                  paste(zarr_compressors, collapse = ", ")))
    }
  }
  vlen <- grepl("O$", dtype)
  filters <- meta$filters
  if (vlen) {
    if (!(is.list(filters) && length(filters) == 1L && identical(filters[[1]]$id, "vlen-utf8"))) {
      bad("the object type without the vlen-utf8 filter")
    }
  } else if (!is.null(filters) && length(filters) > 0L) {
    bad("filters, which are not read")
  }
  shape <- unlist(meta$shape)
  chunks <- unlist(meta$chunks)
  elements <- prod(shape)
  if (elements > max_elements) {
    stop(sprintf("%s: array '%s' has %.0f elements, more than the %.0f allowed", what, name,
                 elements, max_elements), call. = FALSE)
  }
  itemsize <- if (vlen) NA_real_ else zarr_itemsize(dtype)
  chunk_bytes <- prod(chunks) * itemsize
  if (!is.na(chunk_bytes) && chunk_bytes > .Machine$integer.max) {
    bad(sprintf("chunks of %.0f bytes, more than a chunk can hold here", chunk_bytes))
  }
  list(meta = meta, shape = shape, chunks = chunks, dtype = dtype, separator = sep,
       compressor = compressor, chunk_bytes = chunk_bytes, file = file)
}

# The bytes of one element of a fixed-size Zarr data type.
zarr_itemsize <- function(dtype) {
  kind <- sub("^[<>|=]?([a-zA-Z]).*$", "\\1", dtype)
  count <- as.numeric(sub("^[<>|=]?[a-zA-Z]", "", dtype))
  if (kind == "U") 4 * count else count
}

# The values of the Zarr v2 array in folder `dir` (see zarr_array_meta()): a vector for one
# dimension, an array otherwise; 64-bit integers as doubles. Attribute "dtype" keeps the Zarr
# data type. Absent chunks hold the fill value, unless `every_chunk` (ids, which a fill value
# cannot stand for).
zarr_read <- function(dir, name, what, max_elements = Inf, every_chunk = FALSE) {
  info <- zarr_array_meta(dir, name, what, max_elements)
  store <- pizzarr::MemoryStore$new()
  plain <- info$meta
  plain["compressor"] <- list(NULL)
  store$set_item(".zarray", charToRaw(as.character(
    jsonlite::toJSON(plain, auto_unbox = TRUE, null = "null", digits = NA))))
  grid <- ceiling(info$shape / info$chunks)
  if (prod(grid) > 0) {
    index <- as.matrix(expand.grid(lapply(grid, function(g) seq_len(g) - 1L)))
    keys <- if (length(grid) == 0L) "0" else apply(index, 1L, paste, collapse = info$separator)
    for (key in keys) {
      file <- file.path(dir, key)
      if (!file.exists(file) || dir.exists(file)) {
        if (every_chunk) {
          stop(sprintf("%s: chunk '%s' of array '%s' is missing (no file '%s')", what, key, name,
                       file), call. = FALSE)
        }
        next
      }
      bytes <- readBin(file, "raw", file.size(file))
      chunk <- zarr_decode_chunk(bytes, info$compressor, info$chunk_bytes,
                                 sprintf("%s: chunk '%s' of array '%s'", what, key, name))
      store$set_item(key, chunk)
    }
  }
  values <- withCallingHandlers(
    tryCatch(pizzarr::zarr_open_array(store, mode = "r")$get_item("...")$data,
             error = function(e) {
               stop(sprintf("%s: array '%s' cannot be read (%s)", what, name,
                            conditionMessage(e)), call. = FALSE)
             }),
    # 64-bit integers come as doubles (or integer64) either way; checked below.
    warning = function(w) {
      if (grepl("bit64|int64|uint64", conditionMessage(w))) invokeRestart("muffleWarning")
    })
  if (inherits(values, "integer64")) {
    d <- dim(values)
    values <- as.double(values)
    dim(values) <- d
  }
  if (grepl("[iu]8$", info$dtype) && any(abs(values) >= 2^53, na.rm = TRUE)) {
    stop(sprintf(paste("%s: array '%s' holds integers of 2^53 or more, which R's numbers do not",
                       "hold exactly"), what, name), call. = FALSE)
  }
  if (length(info$shape) <= 1L) values <- as.vector(values)
  attr(values, "dtype") <- info$dtype
  values
}
