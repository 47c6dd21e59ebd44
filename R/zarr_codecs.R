# The compressors of Zarr v2 chunks, each checked to expand to the chunk's size. Chunks are
# decompressed here rather than by the Zarr reader: its Blosc codec needs a package that older R
# versions cannot install, and R's memDecompress() never returns on a cut zlib or gzip stream
# (it keeps doubling its buffer), so zlib and gzip go through a gzip connection instead.

zarr_compressors <- c("blosc", "zstd", "zlib", "gzip", "lz4", "bz2", "lzma")

# The bytes of a chunk (raw) that `compressor` (the .zarray entry: NULL or a list with an `id`)
# compressed; `size` is the chunk's size in bytes (NA when its type has no fixed size).
zarr_decode_chunk <- function(bytes, compressor, size, what) {
  id <- if (is.null(compressor)) "none" else compressor$id
  out <- switch(id,
    none = bytes,
    blosc = blosc_decode(bytes, size, what),
    zstd = zstd_inflate(bytes, size, what),
    zlib = zlib_inflate(bytes, size, what),
    gzip = gzip_inflate(bytes, size, what),
    lz4 = lz4_chunk_decode(bytes, size, what),
    bz2 = mem_inflate(bytes, "bzip2", size, what),
    lzma = mem_inflate(bytes, "xz", size, what)
  )
  check_chunk_size(out, size, what)
}

check_chunk_size <- function(out, size, what) {
  if (!is.na(size) && length(out) != size) {
    stop(sprintf("%s: the chunk holds %.0f bytes, not the %.0f of its shape and type", what,
                 as.numeric(length(out)), size), call. = FALSE)
  }
  out
}

# Zstandard frames that record their content size (Zarr writers compress a chunk at once, so
# they do); a size other than the chunk's is refused before anything is allocated.
zstd_inflate <- function(bytes, size, what) {
  announced <- zstd_content_size(bytes)
  if (is.na(announced) && length(bytes) >= 4L &&
      identical(bytes[1:4], as.raw(c(0x28, 0xb5, 0x2f, 0xfd)))) {
    stop(sprintf("%s: the Zstd frame does not record its size, which is not supported", what),
         call. = FALSE)
  }
  if (!is.na(size) && !is.na(announced) && announced != size) {
    stop(sprintf("%s: the Zstd frame holds %.0f bytes, not the %.0f of the chunk", what,
                 announced, size), call. = FALSE)
  }
  tryCatch(qs2::zstd_decompress_raw(bytes), error = function(e) {
    stop(sprintf("%s: corrupt Zstd data (%s)", what,
                 sub("^zstd_decompress_raw failed: ", "", conditionMessage(e))), call. = FALSE)
  })
}

# The content size a Zstandard frame header announces, NA when it announces none (or `bytes`
# is no frame: the decoder says so).
zstd_content_size <- function(bytes) {
  if (length(bytes) < 6L || !identical(bytes[1:4], as.raw(c(0x28, 0xb5, 0x2f, 0xfd)))) {
    return(NA_real_)
  }
  fhd <- as.integer(bytes[5])
  fcs_flag <- bitwShiftR(fhd, 6L)
  single <- bitwAnd(bitwShiftR(fhd, 5L), 1L)
  dict_bytes <- c(0L, 1L, 2L, 4L)[bitwAnd(fhd, 3L) + 1L]
  fcs_bytes <- c(single, 2L, 4L, 8L)[fcs_flag + 1L]
  if (fcs_bytes == 0L) return(NA_real_)
  at <- 6L + (1L - single) + dict_bytes
  if (length(bytes) < at + fcs_bytes - 1L) return(NA_real_)
  field <- as.numeric(bytes[at + seq_len(fcs_bytes) - 1L])
  value <- sum(field * 256^(seq_along(field) - 1))
  if (fcs_bytes == 2L) value + 256 else value
}

# zlib streams (RFC 1950): the deflate data inside a gzip wrapper read through a gzip file
# connection, which stops at the end of its input. The wrapper's checksum is unknown, so the
# connection's complaint about it is dropped and the stream's own Adler-32 is checked instead.
zlib_inflate <- function(bytes, size, what) {
  n <- length(bytes)
  if (n < 6L) corrupt_zlib(what, "shorter than a zlib stream")
  cmf <- as.integer(bytes[1])
  flg <- as.integer(bytes[2])
  if (bitwAnd(cmf, 15L) != 8L || (cmf * 256L + flg) %% 31L != 0L) {
    corrupt_zlib(what, "no zlib header")
  }
  if (bitwAnd(flg, 32L) != 0L) corrupt_zlib(what, "it needs a preset dictionary")
  wrapped <- c(as.raw(c(0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 255)), bytes[3:(n - 4L)], raw(8))
  out <- gzip_read(wrapped, size, what, quiet = TRUE)
  if (!identical(adler32(out), le_uint32(rev(bytes[(n - 3L):n])))) {
    corrupt_zlib(what, "its checksum does not match")
  }
  out
}

# gzip streams (RFC 1952), whose own checksum the connection checks.
gzip_inflate <- function(bytes, size, what) {
  if (length(bytes) < 18L || !identical(bytes[1:2], as.raw(c(0x1f, 0x8b)))) {
    corrupt_zlib(what, "no gzip header")
  }
  gzip_read(bytes, size, what, quiet = FALSE)
}

corrupt_zlib <- function(what, why) {
  stop(sprintf("%s: corrupt zlib data (%s)", what, why), call. = FALSE)
}

# Reads the gzip stream `bytes` through a file connection: at most `size` + 1 bytes (a stream
# that expands past its chunk is refused, however far it would go), or everything in pieces
# when the size is not known. `quiet` drops the connection's warnings (a checksum it cannot
# know); otherwise a warning is corrupt data.
gzip_read <- function(bytes, size, what, quiet) {
  file <- tempfile(fileext = ".gz")
  on.exit(unlink(file), add = TRUE)
  writeBin(bytes, file)
  con <- gzfile(file, "rb")
  on.exit(close(con), add = TRUE)
  read <- function(k) {
    withCallingHandlers(readBin(con, "raw", n = k), warning = function(w) {
      if (!quiet) corrupt_zlib(what, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  }
  if (!is.na(size)) {
    out <- read(size + 1)
    if (length(out) != size) {
      corrupt_zlib(what, sprintf("it expands to %s bytes, not %.0f",
                                 if (length(out) > size) "more than the chunk's" else
                                   format(length(out)), size))
    }
    return(out)
  }
  pieces <- list()
  repeat {
    piece <- read(1048576)
    if (length(piece) == 0L) break
    pieces[[length(pieces) + 1L]] <- piece
  }
  unlist(pieces, use.names = FALSE)
}

# The Adler-32 checksum of `x` (raw) as a double. Byte i of n adds 1 + x[i] to the first sum
# and n - i + 1 times x[i] (plus 1) to the second; slices of a million bytes keep every sum of
# products exact in doubles.
adler32 <- function(x) {
  n <- length(x)
  a <- 1
  b <- n %% 65521
  slice <- 1048576
  for (from in seq(1, max(n, 1), by = slice)) {
    i <- seq(from, min(n, from + slice - 1))
    if (n == 0) break
    d <- as.numeric(x[i])
    a <- (a + sum(d)) %% 65521
    b <- (b + sum(((n - i + 1) %% 65521) * d)) %% 65521
  }
  b * 65536 + a
}

# The lz4 codec of Zarr: the uncompressed size (4 bytes, little-endian), then one LZ4 block.
lz4_chunk_decode <- function(bytes, size, what) {
  if (length(bytes) < 5L) {
    stop(sprintf("%s: corrupt LZ4 data (shorter than its header)", what), call. = FALSE)
  }
  stored <- le_uint32(bytes[1:4])
  if (!is.na(size) && stored != size) {
    stop(sprintf("%s: the LZ4 chunk holds %.0f bytes, not the %.0f of the chunk", what, stored,
                 size), call. = FALSE)
  }
  lz4_block_decode(bytes[-(1:4)], stored, what)
}

# bzip2 and xz, which R's memDecompress() refuses cleanly when they are corrupt.
mem_inflate <- function(bytes, type, size, what) {
  tryCatch(memDecompress(bytes, type = type), error = function(e) {
    stop(sprintf("%s: corrupt %s data (%s)", what, type, conditionMessage(e)), call. = FALSE)
  })
}
