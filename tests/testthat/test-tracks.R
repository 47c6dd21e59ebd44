# Track tables into lineages: hmt_tracks(), its node table track_nodes(), and the Cell Tracking
# Challenge reader.

# A track table from one row per track (track, mother, first and last frame, lineage), frames
# every `step`; `size` numbers the rows so that every value can be traced back.
span_table <- function(spans, step = 1) {
  rows <- lapply(seq_len(nrow(spans)), function(i) {
    s <- spans[i, ]
    data.frame(track = s$track, mother = s$mother, frame = seq(s$first, s$last, by = step),
               lineage = s$lineage, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  out$size <- seq_len(nrow(out)) + 0.5
  out
}

# Lineage A (root track 1 dividing into 2 and 3) is edited into each tracking error; B (10 into
# 11 and 12) and C (track 20 alone) stay intact.
good_spans <- data.frame(track = c(1, 2, 3, 10, 11, 12, 20), mother = c(0, 1, 1, 0, 10, 10, 0),
                         first = c(0, 3, 3, 0, 3, 3, 0), last = c(2, 4, 4, 2, 4, 5, 3),
                         lineage = c("A", "A", "A", "B", "B", "B", "C"))

accepts_missing <- function() {
  probe <- data.frame(tree = 1, node = 1:2, parent = c(NA, 1L), x = c(1, NA))
  !inherits(try(hmt_lineage(probe, measurements = "x"), silent = TRUE), "try-error")
}

divisions_of <- function(lin) {
  sum(vapply(lin$trees, function(t) sum(tabulate(t$parent, length(t$nodes)) == 2L), 0L))
}

excerpt <- function() {
  utils::read.csv(system.file("extdata", "mcf10a_excerpt.csv", package = "quillon"))
}

test_that("the excerpt of a real table gives the lineages, nodes and divisions of its tracks", {
  cells <- excerpt()
  # Expectations from the raw table: one node per row, plus every frame a track skips and every
  # frame between a mother's end and a daughter's start.
  first <- tapply(cells$tmin, cells$TID, min)
  last <- tapply(cells$tmin, cells$TID, max)
  rows <- table(cells$TID)
  skipped <- sum((last - first) / 30 + 1 - rows)
  tracks <- unique(cells[c("TID", "motherID")])
  daughters <- tracks[tracks$motherID != 0, ]
  late <- sum((first[as.character(daughters$TID)] - last[as.character(daughters$motherID)]) /
                30 - 1)
  expect_identical(c(skipped, late), c(1, 0))
  roots <- tracks$TID[tracks$motherID == 0]
  divisions <- sum(table(daughters$motherID) == 2L)

  nodes <- track_nodes(cells, "TID", "tmin", "motherID", tree = "lineage",
                       measurements = c("Ival", "distance"))
  expect_identical(nrow(nodes), nrow(cells) + 1L)
  expect_setequal(unique(nodes$tree), roots)
  expect_identical(sum(table(nodes$parent) == 2L), divisions)
  expect_identical(attr(nodes, "interval"), 30)
  # Every row is its own node with its own values.
  at <- match(paste0(cells$TID, ":", cells$tmin), nodes$node)
  expect_false(anyNA(at))
  expect_identical(nodes$Ival[at], cells$Ival)
  # Without the lineage column the lineages are found from the mothers: here each is named by
  # its root track, which is also its lineage id.
  expect_identical(track_nodes(cells, "TID", "tmin", "motherID",
                               measurements = c("Ival", "distance")), nodes)

  # End to end on the lineages without the skipped frame.
  whole <- cells[cells$lineage != 1, ]
  lin <- hmt_tracks(whole, "TID", "tmin", "motherID", tree = "lineage",
                    measurements = c("Ival", "distance"))
  expect_identical(lin$tree_ids, c(8L, 11L))
  expect_identical(sum(vapply(lin$trees, function(t) length(t$nodes), 0L)), nrow(whole))
  expect_identical(divisions_of(lin), 1L)
  back <- as.data.frame(lin)
  expect_identical(back$distance[match(paste0(whole$TID, ":", whole$tmin), back$node)],
                   whole$distance)
})

test_that("a skipped frame is a node without measurements, one interval below the frame before", {
  nodes <- track_nodes(excerpt(), "TID", "tmin", "motherID", measurements = c("Ival", "xpixel"))
  gap <- nodes[is.na(nodes$Ival), ]
  expect_identical(gap$node, "1:90")
  expect_identical(gap$parent, "1:60")
  expect_true(is.na(gap$xpixel))
  expect_identical(nodes$parent[nodes$node == "1:120"], "1:90")

  skip_if_not(accepts_missing(), "hmt_lineage does not take missing measurements yet")
  lin <- hmt_tracks(excerpt(), "TID", "tmin", "motherID", measurements = c("Ival", "xpixel"))
  first <- lin$trees[[1]]
  expect_true(all(is.na(first$obs[first$nodes == "1:90", ])))
  expect_identical(first$nodes[first$parent[first$nodes == "1:120"]], "1:90")
})

test_that("frames in minutes or fractions step by the most common interval; gaps get nodes", {
  # Track 1 skips minute 60; daughter 3 starts two intervals late, so its track gets the nodes
  # at minutes 120 and 150.
  minutes <- data.frame(track = c(1L, 1L, 1L, 2L, 2L, 3L), mother = c(0L, 0L, 0L, 1L, 1L, 1L),
                        frame = c(0L, 30L, 90L, 120L, 150L, 180L), size = 1:6 + 0.5)
  nodes <- track_nodes(minutes, "track", "frame", "mother", measurements = "size")
  expected <- data.frame(
    tree = 1L,
    node = c("1:0", "1:30", "1:60", "1:90", "2:120", "2:150", "3:120", "3:150", "3:180"),
    parent = c(NA, "1:0", "1:30", "1:60", "1:90", "2:120", "1:90", "3:120", "3:150"),
    frame = c(0L, 30L, 60L, 90L, 120L, 150L, 120L, 150L, 180L),
    track = c(1L, 1L, 1L, 1L, 2L, 2L, 3L, 3L, 3L),
    size = c(1.5, 2.5, NA, 3.5, 4.5, 5.5, NA, NA, 6.5),
    stringsAsFactors = FALSE
  )
  expect_identical(`attr<-`(nodes, "interval", NULL), expected)
  # Shuffled rows give the same table.
  shuffled <- track_nodes(minutes[c(5, 2, 6, 1, 4, 3), ], "track", "frame", "mother",
                          measurements = "size")
  by_node <- function(x) `rownames<-`(x[order(x$node), ], NULL)
  expect_identical(by_node(shuffled), by_node(nodes))

  # Hours in tenths: the node at 0.3 is named as the frame prints, whatever the rounding of
  # 3 * 0.1.
  hours <- data.frame(track = "a", mother = NA, frame = c(0, 0.1, 0.2, 0.4), x = 1:4)
  nodes <- track_nodes(hours, "track", "frame", "mother", measurements = "x")
  expect_identical(nodes$node, c("a:0", "a:0.1", "a:0.2", "a:0.3", "a:0.4"))
  expect_identical(nodes$x, c(1L, 2L, 3L, NA, 4L))

  # The most common step wins over the occasional skip; with one frame per track the distinct
  # frames of the table give it.
  mostly <- data.frame(track = c(1, 1, 1, 1, 2, 2), mother = 0, frame = c(0, 30, 60, 120, 0, 30))
  expect_identical(attr(track_nodes(mostly, "track", "frame", "mother",
                                    measurements = character(0)), "interval"), 30)
  single <- data.frame(track = 1:3, mother = c(0, 1, 1), frame = c(0, 30, 30))
  expect_message(nodes <- track_nodes(single, "track", "frame", "mother"),
                 "no measurement columns")
  expect_identical(nodes$node, c("1:0", "2:30", "3:30"))
})

test_that("every tracking error stops with its lineage, tracks and fault, or drops the lineage", {
  cases <- list(
    list(name = "daughter starts at the mother's last frame",
         edit = function(d) within(d[!(d$track == 2 & d$frame == 4), ], frame[track == 2] <- 2),
         lineage = "lineage of root track '1'",
         fault = "daughter track '2' starts at frame 2, at or before the last frame (2) of its mother track '1'",
         kept = c(10, 20)),
    list(name = "three daughters",
         edit = function(d) rbind(d, transform(d[d$track == 3, ], track = 4)),
         lineage = "lineage of root track '1'",
         fault = "track '1' has 3 daughters ('2', '3', '4'); a cell divides into two",
         kept = c(10, 20)),
    list(name = "repeated frame",
         edit = function(d) rbind(d, d[d$track == 2 & d$frame == 3, ]),
         lineage = "lineage of root track '1'",
         fault = "track '2' has frame 3 more than once", kept = c(10, 20)),
    list(name = "mother not in the table",
         edit = function(d) within(d, mother[track == 3] <- 99),
         lineage = "lineage of track '3'",
         fault = "the mother '99' of track '3' (column 'mother') is not a track of the table",
         kept = c(1, 10, 20)),
    list(name = "cycle",
         edit = function(d) within(d, {
           mother[track == 2] <- 3
           mother[track == 3] <- 2
         }),
         lineage = "lineage of track '2'",
         fault = "tracks '2', '3' descend from each other (a cycle of mothers)",
         kept = c(1, 10, 20)),
    list(name = "own mother",
         edit = function(d) within(d, mother[track == 3] <- 3),
         lineage = "lineage of track '3'", fault = "track '3' is its own mother",
         kept = c(1, 10, 20)),
    list(name = "rows disagree on the mother",
         edit = function(d) within(d, mother[track == 3 & frame == 4] <- 10),
         lineage = "lineage of root track '1'",
         fault = "the rows of track '3' name different mothers ('1', '10') in column 'mother'",
         kept = c(10, 20)),
    list(name = "frame off the grid",
         edit = function(d) within(d, frame[track == 2 & frame == 4] <- 3.5),
         lineage = "lineage of root track '1'",
         fault = "track '2' has frame 3.5 after frame 3: not a whole number of frame intervals (1)",
         kept = c(10, 20)),
    list(name = "daughter off the grid",
         edit = function(d) within(d, frame[track == 3] <- frame[track == 3] + 0.5),
         lineage = "lineage of root track '1'",
         fault = "daughter track '3' starts at frame 3.5, not a whole number of frame intervals (1) after the last frame (2) of its mother track '1'",
         kept = c(10, 20)),
    list(name = "track in two lineages", tree = "lineage",
         edit = function(d) within(d, lineage[track == 2 & frame == 4] <- "B"),
         lineage = "lineage 'A' (root track '1')",
         fault = "track '2' is in lineages 'A', 'B' (column 'lineage')", kept = "C"),
    list(name = "daughter in another lineage", tree = "lineage",
         edit = function(d) within(d, lineage[track == 3] <- "B"),
         lineage = "lineage 'A' (root track '1')",
         fault = "track '3' is in lineage 'B' but its mother track '1' is in lineage 'A' (column 'lineage')",
         kept = "C"),
    list(name = "two roots in a lineage", tree = "lineage",
         edit = function(d) within(d, lineage[track == 20] <- "A"),
         lineage = "lineage 'A'", fault = "2 root tracks ('1', '20': tracks without a mother)",
         kept = "B")
  )
  good <- span_table(good_spans)
  for (case in cases) {
    d <- case$edit(good)
    run <- function(on_error) {
      hmt_tracks(d, "track", "frame", "mother", tree = case$tree, measurements = "size",
                 on_error = on_error)
    }
    expected <- paste0(case$lineage, ": ", case$fault)
    err <- tryCatch(run("stop"), error = conditionMessage)
    expect_true(grepl(expected, err, fixed = TRUE), label = case$name, info = err)
    warnings <- character(0)
    lin <- withCallingHandlers(run("drop"), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_length(warnings, 1L)
    expect_true(grepl(expected, warnings, fixed = TRUE), label = case$name, info = warnings)
    expect_setequal(lin$tree_ids, case$kept)
    # A lineage left intact is imported exactly as on its own.
    intact <- if (is.character(case$kept)) utils::tail(case$kept, 1L) else "C"
    alone <- hmt_tracks(good[good$lineage == intact, ], "track", "frame", "mother",
                        tree = case$tree, measurements = "size")
    expect_identical(lapply(lin[length(lin)]$trees, `[`, c("nodes", "parent", "obs")),
                     lapply(alone$trees, `[`, c("nodes", "parent", "obs")), label = case$name)
  }

  # Two faulty lineages: the first stops, and says there are more; one warning names both.
  two <- rbind(cases[[1]]$edit(good), data.frame(track = 30, mother = 98, frame = 0:1,
                                                 lineage = "D", size = 0.5))
  expect_error(hmt_tracks(two, "track", "frame", "mother", measurements = "size"),
               "^lineage of root track '1': .*\\(and 1 more lineage with tracking errors")
  expect_warning(lin <- hmt_tracks(two, "track", "frame", "mother", measurements = "size",
                                   on_error = "drop"),
                 "left out 2 lineages .*\nlineage of root track '1': .*\nlineage of track '30'")
  expect_identical(lin$tree_ids, c(10, 20))
  expect_error(hmt_tracks(two[two$track %in% c(1, 2, 3, 30), ], "track", "frame", "mother",
                          measurements = "size", on_error = "drop"),
               "every lineage has a tracking error, so none is left")
})

test_that("NA, 0 and an empty string mark a track without a mother", {
  expected <- track_nodes(span_table(good_spans), "track", "frame", "mother",
                          measurements = "size")
  numeric_marks <- span_table(within(good_spans, mother[track == 10] <- NA))
  character_ids <- span_table(within(good_spans, {
    mother <- c("", "1", "1", NA, "10", "10", "0")
    track <- as.character(track)
  }))
  factor_ids <- transform(character_ids, track = factor(track), mother = factor(mother))
  for (d in list(numeric_marks, character_ids, factor_ids)) {
    nodes <- track_nodes(d, "track", "frame", "mother", measurements = "size")
    expect_identical(nodes$node, expected$node)
    expect_identical(nodes$parent, expected$parent)
    expect_identical(as.character(nodes$tree), as.character(expected$tree))
  }
  # Ids compare by value across column types, large whole doubles included.
  mixed <- data.frame(track = c(100000L, 100001L), mother = c(0, 1e5), frame = 0:1)
  nodes <- track_nodes(mixed, "track", "frame", "mother", measurements = character(0))
  expect_identical(nodes$parent, c(NA, "100000:0"))
  # A track cannot be called what means "no mother".
  zero <- data.frame(track = c(0, 1), mother = c(NA, 0), frame = c(0, 1))
  expect_error(hmt_tracks(zero, "track", "frame", "mother", measurements = character(0)),
               "column 'track', row 1: '0' cannot be a track id")
})

test_that("lineages come from the mothers, or from the tree column checked against them", {
  d <- span_table(good_spans)[c(9, 1, 14, 3, 2, 19, 4:8, 10:13, 15:18), ]
  found <- hmt_tracks(d, "track", "frame", "mother", measurements = "size")
  named <- hmt_tracks(d, "track", "frame", "mother", tree = "lineage", measurements = "size")
  expect_identical(found$tree_ids, c(10, 1, 20))
  expect_identical(named$tree_ids, c("B", "A", "C"))
  expect_identical(lapply(found$trees, `[`, c("nodes", "parent", "obs")),
                   lapply(named$trees, `[`, c("nodes", "parent", "obs")))
  expect_identical(found$trees[[2]]$nodes[1:4], c("1:0", "1:1", "1:2", "2:3"))
})

test_that("measurements are the columns that can be a cell's, or exactly the columns named", {
  d <- data.frame(TID = c(1, 1, 2), tmin = c(0, 30, 60), motherID = c(0, 0, 1),
                  lineage = 7, LINEAGE = 7, Tmin = c(0, 30, 60), area = c(3, 4, 2),
                  intensity = c(9, 8, 7), well = "A04", flag = NA, state = factor(c("g", "s", "g")))
  expect_message(lin <- hmt_tracks(d, "TID", "tmin", "motherID", tree = "lineage"),
                 "^measurements: area, intensity \\(choose them with 'measurements'\\)")
  expect_identical(lin$measurements, c("area", "intensity"))
  expect_message(lin <- hmt_tracks(d, "TID", "tmin", "motherID"),
                 "^measurements: area, intensity \\(")

  # What a tracker's table holds besides a cell's measurements is never taken by default.
  rows <- data.frame(TID = rep(1:3, each = 4), tmin = rep(0:3, 3), motherID = 0,
                     Nr = 1:12, PID = 101:112, spot_id = 1:12, xpixel = rnorm(12),
                     POSITION_Y = rnorm(12), generation = 1, track_length = 4,
                     mean_speed = rep(c(1, 2, 3), each = 4), counter = 0:11,
                     area = c(5, 6, 7, 8, 5, 6, 7, 9, 4, 5, 6, 7))
  expect_message(lin <- hmt_tracks(rows, "TID", "tmin", "motherID"),
                 paste("^measurements: area \\(choose them with 'measurements'\\); left out:",
                       "identifiers \\(Nr, PID, spot_id\\); positions \\(xpixel, POSITION_Y\\);",
                       "frames, times and bookkeeping \\(generation, track_length\\); row",
                       "counters \\(counter\\); constant within every track \\(mean_speed\\)"))
  expect_identical(lin$measurements, "area")
  # More than a few candidates: the import asks rather than guesses.
  for (m in c("a", "b", "c", "d", "e")) rows[[m]] <- rows$area + match(m, letters)
  expect_error(hmt_tracks(rows, "TID", "tmin", "motherID"),
               "6 columns could be measurements (area, a, b, c, d, e); name those", fixed = TRUE)
  expect_silent(lin <- hmt_tracks(d, "TID", "tmin", "motherID",
                                  measurements = c("state", "intensity", "Tmin")))
  expect_identical(lin$measurements, c("state", "intensity", "Tmin"))
  expect_identical(lin$levels$state, c("g", "s"))
  expect_identical(unname(lin$trees[[1]]$obs[, "state"]), c(1, 2, 1))

  bad <- list(
    list(c("area", "Intensity"), "'measurements': 'data' has no column 'Intensity' (there is 'intensity')"),
    list("tmin", "'measurements': column 'tmin' is the 'frame' column"),
    list("well", "'measurements': column 'well' is not numeric (it holds character values); symbols given as text must be a factor"),
    list(c("area", "area"), "'measurements' names column 'area' more than once"),
    list(NA_character_, "'measurements' must be a character vector"),
    list("node", "'measurements': column 'node' has the name of an id column")
  )
  d$node <- 1
  for (b in bad) {
    expect_error(hmt_tracks(d, "TID", "tmin", "motherID", measurements = b[[1]]), b[[2]],
                 fixed = TRUE)
  }
})

test_that("a malformed table or argument is an error naming the argument or column", {
  d <- span_table(good_spans)
  with_na <- function(col) {
    d[[col]][3] <- NA
    d
  }
  cases <- list(
    list(list(data = as.list(d)), "'data' must be a data frame"),
    list(list(data = d[0, ]), "'data' has no rows"),
    list(list(track = "Track"), "'track': 'data' has no column 'Track' (there is 'track')"),
    list(list(parent_track = c("mother", "track")), "'parent_track' must be a single column name"),
    list(list(frame = "track"), "'track' and 'frame' both name column 'track'"),
    list(list(tree = "Lineage"), "'tree': 'data' has no column 'Lineage' (there is 'lineage')"),
    list(list(data = transform(d, frame = as.character(frame))),
         "column 'frame' must hold the frames as numbers (it holds character values)"),
    list(list(data = with_na("frame")), "column 'frame' has no finite frame in row 3 (NA)"),
    list(list(data = with_na("track")), "column 'track' has no track id (NA) in row 3"),
    list(list(data = with_na("lineage"), tree = "lineage"),
         "column 'lineage' has no lineage id (NA) in row 3"),
    list(list(on_error = "ignore"), "'on_error' must be \"stop\" or \"drop\"")
  )
  base <- list(data = d, track = "track", frame = "frame", parent_track = "mother",
               measurements = "size")
  for (case in cases) {
    args <- base
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(hmt_tracks, args), case[[2]], fixed = TRUE)
  }
})

# A Cell Tracking Challenge file in a temporary folder.
ctc_file <- function(lines) {
  path <- tempfile(fileext = ".txt")
  writeLines(lines, path)
  path
}

test_that("a Cell Tracking Challenge file gives one node per frame of every track", {
  # Track 4 continues track 3 after two frames the tracker lost; label 2 has no measurement at
  # frame 4. Fields are separated by any white space.
  path <- ctc_file(c("1 0 2 0", "2\t3 4 1", "3  3 3  1", "4 6 7 3", "5 0 1 0", ""))
  sizes <- data.frame(label = c(1, 1, 1, 2, 3, 4, 4, 5, 5), frame = c(0:3, 3, 6, 7, 0, 1),
                      area = 1:9 + 0.5)
  nodes <- ctc_nodes(path, sizes, "stop")
  expect_identical(nodes$node, c("1:0", "1:1", "1:2", "2:3", "2:4", "3:3", "4:4", "4:5", "4:6",
                                 "4:7", "5:0", "5:1"))
  expect_identical(nodes$parent[nodes$node %in% c("2:3", "3:3", "4:4", "4:6")],
                   c("1:2", "1:2", "3:3", "4:5"))
  expect_identical(nodes$tree, rep(c(1L, 5L), c(10, 2)))
  expect_identical(nodes$area, c(1.5, 2.5, 3.5, 4.5, NA, 5.5, NA, NA, 6.5, 7.5, 8.5, 9.5))

  dir <- system.file("extdata", "ctc_example", package = "quillon")
  example <- utils::read.csv(file.path(dir, "measurements.csv"))
  lin <- hmt_read_ctc(file.path(dir, "res_track.txt"), example)
  expect_identical(lin$tree_ids, c(1L, 6L))
  expect_identical(divisions_of(lin), 2L)
  back <- as.data.frame(lin)
  expect_identical(nrow(back), nrow(example))
  expect_identical(back$area[match(paste0(example$label, ":", example$frame), back$node)],
                   example$area)
})

test_that("a malformed Cell Tracking Challenge file or table, or a tracking error, is reported", {
  sizes <- data.frame(label = 1, frame = 0, area = 1)
  files <- list(
    list(c("1 0 2 0", "2 3 4"), "'track_file' line 2 has 3 fields ('2 3 4')"),
    list(c("1 0 2 0", "", "2 3 x 1"), "'track_file' line 3: 'x' is not a whole number"),
    list(c("1 0 2 0", "2 3 -4 1"), "'track_file' line 2: '-4' is not a whole number"),
    list("0 0 2 0", "'track_file' line 1: label 0 is the background"),
    list(c("1 0 2 0", "1 3 4 0"), "'track_file' line 2: label 1 is already on line 1"),
    list("1 3 2 0", "'track_file' line 1: track 1 begins at frame 3, after its last frame 2"),
    list(character(0), "holds no track")
  )
  for (f in files) {
    expect_error(hmt_read_ctc(ctc_file(f[[1]]), sizes), f[[2]], fixed = TRUE)
  }
  expect_error(hmt_read_ctc(tempfile(), sizes), "'track_file': there is no file")

  path <- ctc_file(c("1 0 2 0", "2 3 4 1"))
  tables <- list(
    list(data.frame(label = 1, area = 1), "'measurements' has no column 'frame'"),
    list(data.frame(label = 1, frame = 0.5, area = 1),
         "'measurements' column 'frame' must hold whole numbers (row 1: 0.5)"),
    list(data.frame(label = c(1, 2), frame = c(0, 5), area = 1),
         "'measurements' row 2 (label 2, frame 5) is not a frame of a track in 'track_file'"),
    list(data.frame(label = c(1, 1), frame = c(1, 1), area = 1),
         "'measurements' rows 1 and 2 are both label 1, frame 1"),
    list(data.frame(label = 1, frame = 0, area = "big"),
         "'measurements' column 'area' is not numeric"),
    list(data.frame(label = 1, frame = 0, parent = 1),
         "'measurements' column 'parent' has the name of an id column"),
    list(list(label = 1, frame = 0), "'measurements' must be a data frame")
  )
  for (t in tables) {
    expect_error(hmt_read_ctc(path, t[[1]]), t[[2]], fixed = TRUE)
  }

  # Tracking errors as in hmt_tracks: an unknown mother and a daughter inside its mother's span.
  path <- ctc_file(c("1 0 2 0", "2 3 4 1", "3 3 4 1", "4 0 3 0", "5 3 4 4", "6 0 1 9"))
  full <- data.frame(label = c(1, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6),
                     frame = c(0:4, 3:4, 0:3, 3:4, 0:1), area = 1)
  expect_error(hmt_read_ctc(path, full),
               paste("lineage of root track '4': daughter track '5' starts at frame 3, at or",
                     "before the last frame (3) of its mother track '4' (and 1 more lineage"),
               fixed = TRUE)
  expect_warning(lin <- hmt_read_ctc(path, full, on_error = "drop"),
                 "the mother '9' of track '6' (in 'track_file') is not a track", fixed = TRUE)
  expect_identical(lin$tree_ids, 1L)
  expect_identical(divisions_of(lin), 1L)
})
