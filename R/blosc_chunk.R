# Blosc (version 1) chunks, the default compressor of Zarr v2 writers. A chunk is a 16-byte
# header (format version, flags, type size, uncompressed size, block size, compressed size),
# then either the data as is (flag 0x02) or the start of every block and the blocks. A block is
# compressed whole, or as one stream per byte of the type (unless flag 0x10), after a byte
# shuffle (flag 0x01) or a bit shuffle (flag 0x04) of its elements. The top three bits of the
# flags name the compressor of the streams: BloscLZ, LZ4 (and LZ4HC), Snappy, zlib or Zstd.

blosc_compressors <- c("blosclz", "lz4", "snappy", "zlib", "zstd")

# The `size` bytes that the Blosc chunk `buf` (raw) holds; `what` names the chunk in errors.
blosc_decode <- function(buf, size, what) {
  corrupt <- function(why) {
    stop(sprintf("%s: corrupt Blosc chunk (%s)", what, why), call. = FALSE)
  }
  n <- length(buf)
  if (n < 16L) corrupt(sprintf("%d bytes, shorter than its header", n))
  version <- as.integer(buf[1])
  flags <- as.integer(buf[3])
  typesize <- as.integer(buf[4])
  words <- le_uint32(buf[5:16])
  nbytes <- words[1]
  blocksize <- words[2]
  cbytes <- words[3]
  if (version < 1L || version > 2L) {
    corrupt(sprintf("format version %d; only Blosc 1 chunks (versions 1 and 2) are read", version))
  }
  if (cbytes > n) corrupt(sprintf("its header says %.0f bytes, the file has %d", cbytes, n))
  if (!is.na(size) && nbytes != size) {
    corrupt(sprintf("it holds %.0f bytes, the chunk has %.0f", nbytes, size))
  }
  if (bitwAnd(flags, 2L) != 0L) {
    if (n < 16 + nbytes) corrupt("its copied data is cut short")
    return(buf[16 + seq_len(nbytes)])
  }
  if (nbytes == 0) return(raw(0))
  if (blocksize == 0 || typesize == 0L) corrupt("a block or type size of 0")
  codec <- bitwShiftR(flags, 5L) + 1L
  if (codec > length(blosc_compressors)) {
    corrupt(sprintf("unknown internal compressor %d", codec - 1L))
  }
  if (blosc_compressors[codec] == "snappy") {
    stop(sprintf(paste("%s: Blosc chunk compressed with Snappy, which is not supported (BloscLZ,",
                       "LZ4, LZ4HC, zlib and Zstd are)"), what), call. = FALSE)
  }
  nblocks <- ceiling(nbytes / blocksize)
  leftover <- nbytes - (nblocks - 1) * blocksize
  if (16 + 4 * nblocks > n) corrupt("its block table is cut short")
  starts <- le_uint32(buf[16 + seq_len(4 * nblocks)])
  split <- bitwAnd(flags, 0x10L) == 0L
  blocks <- vector("list", nblocks)
  for (b in seq_len(nblocks)) {
    last <- b == nblocks && leftover < blocksize
    bsize <- if (b == nblocks) leftover else blocksize
    # Only full blocks are split, into one stream per byte of the type.
    streams <- if (split && !last) typesize else 1L
    if (bsize %% streams != 0) corrupt("a block is not a whole number of elements")
    ssize <- bsize / streams
    pos <- starts[b] + 1
    pieces <- vector("list", streams)
    for (k in seq_len(streams)) {
      if (pos < 17 || pos + 3 > n) corrupt(sprintf("block %d lies outside the chunk", b))
      csize <- le_uint32(buf[pos:(pos + 3)])
      pos <- pos + 4
      if (csize == 0 || pos + csize - 1 > n) corrupt(sprintf("block %d is cut short", b))
      stream <- buf[pos:(pos + csize - 1)]
      pos <- pos + csize
      # A stream that compression would not shrink is stored as it is.
      pieces[[k]] <- if (csize == ssize) stream else
        blosc_stream(stream, blosc_compressors[codec], ssize, what)
    }
    block <- unlist(pieces, use.names = FALSE)
    if (bitwAnd(flags, 1L) != 0L && typesize > 1L) {
      block <- byte_unshuffle(block, typesize)
    } else if (bitwAnd(flags, 4L) != 0L && bsize >= typesize) {
      block <- bit_unshuffle(block, typesize)
    }
    blocks[[b]] <- block
  }
  unlist(blocks, use.names = FALSE)
}

# One compressed stream of a Blosc block, expanding to `size` bytes.
blosc_stream <- function(stream, compressor, size, what) {
  out <- switch(compressor,
    blosclz = blosclz_block_decode(stream, size, what),
    lz4 = lz4_block_decode(stream, size, what),
    zlib = zlib_inflate(stream, size, what),
    zstd = zstd_inflate(stream, size, what)
  )
  out
}

# Little-endian unsigned 32-bit words of `bytes` (raw), as doubles.
le_uint32 <- function(bytes) {
  b <- matrix(as.numeric(bytes), nrow = 4L)
  b[1, ] + 256 * b[2, ] + 65536 * b[3, ] + 16777216 * b[4, ]
}

# Undoes the byte shuffle of a block: byte j of every element was stored together, so the
# block is a matrix with one column per byte of the type; the bytes after the last whole
# element are kept as they are.
byte_unshuffle <- function(block, typesize) {
  count <- length(block) %/% typesize
  whole <- count * typesize
  out <- as.vector(t(matrix(block[seq_len(whole)], nrow = count, ncol = typesize)))
  c(out, block[seq_len(length(block) - whole) + whole])
}

# Undoes the bit shuffle of a block: bit k of byte j of every element was stored together, one
# row of bits (packed eight elements to a byte, lowest bit first) per bit of the type. Only a
# whole number of groups of eight elements is shuffled; what follows is kept as it is, and a
# block with a count of elements that is no multiple of eight is not shuffled at all.
bit_unshuffle <- function(block, typesize) {
  count <- length(block) %/% typesize
  if (count %% 8L != 0L) return(block)
  whole <- count * typesize
  bits <- matrix(rawToBits(block[seq_len(whole)]), nrow = count)
  out <- packBits(as.vector(t(bits)), type = "raw")
  c(out, block[seq_len(length(block) - whole) + whole])
}
