# GEFF files against independent facts: the TrackMate sample's documented tracks (84 spots and
# 82 links in 2 tracks with 2 divisions and one gap-closing link), the Cell Tracking Challenge
# export of the same session, copies written by another Zarr library, and the fit itself.

skip_if_not_installed("pizzarr")

sample_geff <- function() {
  system.file("extdata", "trackmate", "FakeTracks.geff", package = "quillon")
}

# Every tree's size, number of divisions and sorted (depth, children) of its nodes: the shape of
# a lineage whatever its node names.
tree_shapes <- function(lineage) {
  lapply(unclass(lineage)$trees, function(t) {
    depth <- integer(length(t$parent))
    for (v in seq_along(t$parent)[-1L]) depth[v] <- depth[t$parent[v]] + 1L
    children <- tabulate(t$parent, length(t$parent))
    list(size = length(t$parent), divisions = sum(children == 2L),
         nodes = sort(paste(depth, children)), frames = sort(as.numeric(t$frame)))
  })
}

# A writable copy of the sample, to break.
sample_copy <- function(env = parent.frame()) {
  dir <- withr::local_tempdir(.local_envir = env)
  entries <- list.files(sample_geff(), all.files = TRUE, full.names = TRUE, no.. = TRUE)
  file.copy(entries, dir, recursive = TRUE, copy.mode = FALSE)
  dir
}

test_that("the sample reads as its two tracks, shaped as in the CTC export of the session", {
  lin <- hmt_read_geff(sample_geff(), measurements = c("AREA", "MEAN_INTENSITY_CH1"))
  d <- as.data.frame(lin)
  gap <- startsWith(d$node, "node ")
  expect_equal(length(lin), 2L)
  # 84 spots, and the gap-closing link passes through one node for the frame it skips.
  expect_equal(sum(!gap), 84L)
  expect_equal(d$node[gap], "node 2091:44")
  expect_true(all(is.na(d[gap, c("AREA", "MEAN_INTENSITY_CH1")])))
  expect_false(anyNA(d[!gap, c("AREA", "MEAN_INTENSITY_CH1")]))
  # 82 links, one of them made two by the gap node.
  expect_equal(sum(!is.na(d$parent)), 83L)
  expect_equal(sum(tabulate(match(d$parent, d$node)) == 2L), 2L)
  expect_equal(sort(unique(d$tree)), c("0", "4"))
  expect_equal(unclass(lin)$time[c("column", "unit")], list(column = "POSITION_T", unit = "second"))

  ctc <- hmt_read_ctc(system.file("extdata", "trackmate", "FakeTracks_TMtoCTC.txt",
                                  package = "quillon"),
                      measurements = data.frame(label = integer(0), frame = integer(0)))
  expect_equal(tree_shapes(lin), tree_shapes(ctc))

  # Left to choose, the reader names the candidates rather than guessing.
  expect_error(hmt_read_geff(sample_geff()), "AREA.*name those the model should read")
})

test_that("a Blosc copy written by another Zarr library reads the same, missing values as NA", {
  m <- c("AREA", "MEAN_INTENSITY_CH1")
  ours <- as.data.frame(hmt_read_geff(sample_geff(), measurements = m))
  copy <- hmt_read_geff(test_path("fixtures", "geff", "blosc.geff"),
                        measurements = c(m, "AREA_MASKED"))
  expect_equal(as.data.frame(hmt_lineage(copy, measurements = m)), ours)
  # Every tenth node of the file is marked missing, and the gap node has no value.
  d <- as.data.frame(copy)
  expect_equal(sum(is.na(d$AREA_MASKED)), 9L + 1L)
  kept <- !is.na(d$AREA_MASKED)
  expect_equal(d$AREA_MASKED[kept], d$AREA[kept])
})

test_that("chunks of every compressor and shuffle decode to the values written", {
  i <- 0:999
  values <- round(50 * sin(i / 7)) / 2
  dir <- test_path("fixtures", "geff", "codecs.zarr")
  arrays <- list.files(dir)
  expect_gt(length(arrays), 12L)
  for (name in arrays) {
    x <- quillon:::zarr_read(file.path(dir, name), name, "codecs.zarr")
    expected <- if (name %in% c("blosc_int32", "big_endian")) i %/% 3 else values
    expect_equal(as.vector(x), expected, info = name)
  }
})

test_that("the states of a fit written into a copy and into a new file read back as the fit's", {
  m <- "AREA"
  lin <- hmt_read_geff(sample_geff(), measurements = m)
  # Few parameters for 84 measured nodes.
  fit <- hmt_fit(lin, K = 2, division = "independent", covariance = "tied", seed = 1)
  states <- hmt_decode(fit)
  post <- hmt_posterior(fit)
  results <- c("state", "p_1", "p_2")
  ours <- as.data.frame(lin)
  gap <- startsWith(states$node, "node ")

  copy <- file.path(withr::local_tempdir(), "copy.geff")
  hmt_write_geff(fit, copy, path = sample_geff())
  back <- as.data.frame(hmt_read_geff(copy, measurements = c(m, results)))
  expect_equal(back[names(ours)], ours)
  at <- match(states$node, back$node)
  expect_equal(back$state[at][!gap], states$state[!gap])
  expect_equal(back$p_2[at][!gap], post$p_2[!gap])
  # The gap node is not in the file: reading makes it again, without results.
  expect_true(all(is.na(back[at[gap], results])))

  fresh <- file.path(withr::local_tempdir(), "fresh.geff")
  hmt_write_geff(fit, fresh)
  again <- as.data.frame(hmt_read_geff(fresh, measurements = c(m, results)))
  expect_equal(again[names(ours)], ours)
  at <- match(states$node, again$node)
  expect_equal(again$state[at], states$state)
  expect_equal(again[at, c("p_1", "p_2")], post[c("p_1", "p_2")], ignore_attr = TRUE)

  expect_error(hmt_write_geff(fit, fresh), "exists already")
})

test_that("malformed GEFF groups are errors naming the file and the fault", {
  no_ids <- sample_copy()
  unlink(file.path(no_ids, "nodes", "ids"), recursive = TRUE)
  expect_error(hmt_read_geff(no_ids, measurements = "AREA"),
               "GEFF '.*': there is no array 'nodes/ids'")

  stray <- sample_copy()
  unlink(file.path(stray, "edges", "ids"), recursive = TRUE)
  quillon:::zarr_write_array(file.path(stray, "edges", "ids"),
                             cbind(c(2004, 2005), c(2005, 99999)), int64 = TRUE)
  expect_error(hmt_read_geff(stray, measurements = "AREA"),
               "GEFF '.*': edge 2 links node '2005' to node '99999', and '99999' is not a node")

  cut <- sample_copy()
  chunk <- file.path(cut, "nodes", "props", "AREA", "values", "0")
  bytes <- readBin(chunk, "raw", file.size(chunk))
  writeBin(bytes[seq_len(length(bytes) %/% 2)], chunk)
  expect_error(hmt_read_geff(cut, measurements = "AREA"),
               "GEFF '.*': chunk '0' of array 'nodes/props/AREA/values': corrupt Zstd data")

  expect_error(hmt_read_geff(withr::local_tempdir()), "is not a GEFF group")
  expect_error(hmt_read_geff(sample_geff(), measurements = "AREA", max_nodes = 50),
               "holds 84 nodes, more than max_nodes = 50")
})
