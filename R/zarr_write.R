# Writing Zarr v2 groups and arrays, uncompressed (every Zarr reader reads them, and so does
# zarr_read()), little-endian, in chunks of at most a million rows.

zarr_chunk_rows <- 1048576

# Writes `x` as JSON to `file`, keeping empty objects, nulls and one-element lists as they are.
write_json_file <- function(x, file) {
  writeLines(jsonlite::toJSON(x, auto_unbox = TRUE, null = "null", digits = NA, pretty = TRUE),
             file, useBytes = TRUE)
}

# Makes the Zarr group folder `dir` (and its parents) with its .zgroup and `attrs` as .zattrs.
zarr_write_group <- function(dir, attrs = structure(list(), names = character(0))) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  write_json_file(list(zarr_format = 2L), file.path(dir, ".zgroup"))
  write_json_file(attrs, file.path(dir, ".zattrs"))
}

# Writes `x` as a Zarr v2 array in the new folder `dir`: a vector (doubles as float64, integers
# as int32, logicals as booleans, strings as fixed-width Unicode) or a matrix of them (rows
# first, as C order). `int64 = TRUE` writes whole doubles as int64 (node ids).
zarr_write_array <- function(dir, x, int64 = FALSE) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  m <- if (is.matrix(x)) x else matrix(x, ncol = 1L)
  shape <- if (is.matrix(x)) dim(x) else length(x)
  encoded <- zarr_encode(as.vector(t(m)), int64)
  rows <- max(1, min(nrow(m), zarr_chunk_rows))
  chunks <- if (is.matrix(x)) c(rows, ncol(m)) else rows
  write_json_file(list(zarr_format = 2L, shape = as.list(shape), chunks = as.list(chunks),
                       dtype = encoded$dtype, compressor = NULL, fill_value = encoded$fill,
                       order = "C", filters = NULL, dimension_separator = "."),
                  file.path(dir, ".zarray"))
  write_json_file(structure(list(), names = character(0)), file.path(dir, ".zattrs"))
  per_row <- encoded$itemsize * ncol(m)
  starts <- seq(1, nrow(m), by = rows)
  if (nrow(m) == 0L) starts <- numeric(0)
  for (k in seq_along(starts)) {
    first <- (starts[k] - 1) * per_row
    count <- min(rows, nrow(m) - starts[k] + 1)
    # A chunk holds whole chunk rows; the last one is padded.
    bytes <- c(encoded$bytes[first + seq_len(count * per_row)],
               raw((rows - count) * per_row))
    key <- if (is.matrix(x)) paste0(k - 1L, ".0") else as.character(k - 1L)
    writeBin(bytes, file.path(dir, key))
  }
  invisible(dir)
}

# The little-endian bytes of the vector `x`, with its Zarr data type, item size and fill value.
zarr_encode <- function(x, int64) {
  if (is.character(x)) {
    x[is.na(x)] <- ""
    width <- max(1L, nchar(x, type = "chars"))
    codes <- iconv(enc2utf8(x), from = "UTF-8", to = "UTF-32LE", toRaw = TRUE)
    bytes <- unlist(lapply(codes, function(b) c(b, raw(4L * width - length(b)))),
                    use.names = FALSE)
    return(list(bytes = bytes, dtype = sprintf("<U%d", width), itemsize = 4L * width,
                fill = ""))
  }
  if (is.logical(x)) {
    return(list(bytes = as.raw(x %in% TRUE), dtype = "|b1", itemsize = 1L, fill = FALSE))
  }
  if (int64) {
    low <- x %% 2^32
    high <- floor(x / 2^32) %% 2^32
    words <- as.vector(rbind(low, high))
    bytes <- as.raw(as.vector(outer(c(1, 256, 65536, 16777216), words,
                                    function(scale, w) (w %/% scale) %% 256)))
    return(list(bytes = bytes, dtype = "<i8", itemsize = 8L, fill = 0L))
  }
  if (is.integer(x)) {
    return(list(bytes = writeBin(x, raw(), size = 4L, endian = "little"), dtype = "<i4",
                itemsize = 4L, fill = 0L))
  }
  list(bytes = writeBin(as.double(x), raw(), size = 8L, endian = "little"), dtype = "<f8",
       itemsize = 8L, fill = 0)
}
