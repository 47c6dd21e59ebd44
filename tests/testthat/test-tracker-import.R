# Imports from trackers' tables: ilastik's convention for mothers, the count of nodes before
# any is made, and the states put back on the rows of the tracker's table.

excerpt_tracks <- function() {
  utils::read.csv(system.file("extdata", "mcf10a_excerpt.csv", package = "quillon"))
}

test_that("a mother named on a daughter's first row only makes the same lineages", {
  tracks <- excerpt_tracks()
  whole <- hmt_tracks(tracks, "TID", "tmin", "motherID", tree = "lineage",
                      measurements = "Ival")
  # ilastik's export: the mother on a track's first row, 0 on the others; untracked objects
  # (track 0 or -1) between them.
  first_row <- !duplicated(tracks$TID)
  ilastik <- data.frame(frame = tracks$tmin, trackId = tracks$TID,
                        parentTrackId = ifelse(first_row, tracks$motherID, 0),
                        lineageId = tracks$lineage, Ival = tracks$Ival)
  untracked <- data.frame(frame = c(30, 60, 60), trackId = c(0, -1, 0), parentTrackId = 0,
                          lineageId = -1, Ival = c(10, 20, 30))
  ilastik <- rbind(ilastik[1:50, ], untracked, ilastik[-(1:50), ])
  expect_message(lin <- hmt_read_ilastik(ilastik, measurements = "Ival"),
                 "left out 3 rows of objects ilastik did not track")
  expect_identical(step_counts(lin), step_counts(whole))
  expect_identical(lapply(lin$trees, `[[`, "nodes"), lapply(whole$trees, `[[`, "nodes"))
  expect_identical(lapply(lin$trees, `[[`, "parent"), lapply(whole$trees, `[[`, "parent"))

  # Two different mothers stay a fault.
  twice <- ilastik
  daughter <- which(twice$trackId == 2)[3]
  twice$parentTrackId[daughter] <- 3
  expect_error(suppressMessages(hmt_read_ilastik(twice, measurements = "Ival")),
               "the rows of track '2' name different mothers ('1', '3')", fixed = TRUE)
  expect_error(hmt_read_ilastik(ilastik[setdiff(names(ilastik), "parentTrackId")]),
               "no column for the mother track ('parentTrackId')", fixed = TRUE)
})

test_that("the nodes a table makes are counted before any is made", {
  cases <- list(
    list(frames = c(0, 1, 2, 0, 5e8), error = "would make 5e+08 nodes, more than max_nodes = 1e+08: track '2' runs from frame 0 to 500000000"),
    list(frames = c(0, 1, 2, 0, 2^31), error = "track '2' runs from frame 0 to 2147483648"),
    list(frames = c(0, 1, 2, 0, 1e300), error = "more than max_nodes")
  )
  for (case in cases) {
    d <- data.frame(track = c(1, 1, 1, 2, 2), frame = case$frames, mother = 0, x = 1:5)
    expect_error(hmt_tracks(d, "track", "frame", "mother", measurements = "x"), case$error,
                 fixed = TRUE)
  }
  d <- data.frame(track = c(1, 1, 1, 2, 2), frame = c(0, 1, 2, 0, 500), mother = 0, x = 1:5)
  expect_error(hmt_tracks(d, "track", "frame", "mother", measurements = "x", max_nodes = 100),
               "the tracks would make 504 nodes, more than max_nodes = 100: track '2'")
  expect_length(hmt_tracks(d, "track", "frame", "mother", measurements = "x")$trees, 2L)

  file <- withr::local_tempfile()
  writeLines(c("1 0 3 0", "77 0 1000000000 0"), file)
  expect_error(hmt_read_ctc(file, data.frame(label = 1, frame = 0, x = 1)),
               "track '77' runs from frame 0 to 1000000000", fixed = TRUE)
})

test_that("states go back onto the rows of the tracker's table", {
  local_threads(1)
  tracks <- excerpt_tracks()
  lin <- hmt_tracks(tracks, "TID", "tmin", "motherID", tree = "lineage",
                    measurements = c("Ival", "distance"))
  table <- as.data.frame(lin)
  expect_identical(names(table)[1:5], c("tree", "node", "parent", "frame", "track"))
  expect_identical(table$node, paste0(table$track, ":", table$frame))
  fit <- hmt_fit(lin, K = 2, seed = 1, control = hmt_control(n_starts = 1))
  own <- hmt_decode(fit)
  post <- hmt_posterior(fit)
  # Track 1 skips a frame: its node has no row, so the table has one row fewer than the fit.
  expect_identical(nrow(own), nrow(tracks) + 1L)
  shuffled <- tracks[c(seq(2, nrow(tracks), 2), seq(1, nrow(tracks), 2)), ]
  node <- paste0(shuffled$TID, ":", shuffled$tmin)
  decoded <- hmt_decode(fit, data = shuffled)
  expect_identical(decoded[names(shuffled)], shuffled)
  expect_identical(decoded$state, own$state[match(node, own$node)])
  expect_identical(decoded$segment, own$segment[match(node, own$node)])
  probs <- hmt_posterior(fit, data = shuffled)
  expect_identical(probs$p_2, post$p_2[match(node, post$node)])
  augmented <- augment(fit, data = shuffled)
  expect_identical(augmented$.state, decoded$state)
  expect_identical(augmented$.p_1, probs$p_1)

  # A row that is no node of the fit (an object of a lineage not imported) gets NA.
  stray <- rbind(shuffled[1:3, ], transform(shuffled[1, ], TID = 999))
  expect_message(marked <- hmt_decode(fit, data = stray), "1 row of 'data' is no node of the fit")
  expect_identical(is.na(marked$state), c(FALSE, FALSE, FALSE, TRUE))
  expect_error(hmt_decode(fit, data = transform(shuffled, TID = TID + 1000)),
               "no row of 'data' is a node of the fit")
  # A node table is still read as the data of new trees.
  expect_identical(hmt_decode(fit, data = table)$state, own$state)
  expect_identical(lin$time$column, "tmin")
})
