# TrackMate files against facts about the bundled sample (FakeTracks.xml: 107 spots in 7 tracks,
# 2 of which pass the track filter with 84 spots, 82 edges, 2 divisions and one gap-closing edge)
# and the same tracks in other formats.

skip_if_not_installed("xml2")

features <- c("AREA", "MEAN_INTENSITY_CH1")

test_that("the XML sample gives the tracks of its filter, gap nodes and times in its unit", {
  lin <- hmt_read_trackmate(tm_sample(), measurements = features)
  nodes <- as.data.frame(lin)
  gap <- grepl("^node ", nodes$node)
  expected <- data.frame(tree = c("0", "4"), nodes = c(74L, 11L), spots = c(74L, 10L),
                         divisions = c(2L, 0L))
  shapes <- tm_shapes(lin)
  expect_identical(names(shapes), expected$tree)
  expect_identical(unname(vapply(shapes, `[[`, 0L, "size")), expected$nodes)
  expect_identical(unname(vapply(shapes, `[[`, 0L, "divisions")), expected$divisions)
  expect_identical(as.vector(table(factor(nodes$tree[!gap], expected$tree))), expected$spots)
  # Every edge of the filtered tracks is a parent link, the gap-closing one through its gap
  # node (frame 44, between spots 2099 and 2100).
  expect_identical(nodes$frame[gap], 44)
  through <- nodes$node[!gap & nodes$parent %in% nodes$node[gap]]
  links <- ifelse(nodes$parent %in% nodes$node[gap], nodes$parent[match(nodes$parent, nodes$node)],
                  nodes$parent)
  links <- paste0(links, ">", nodes$node)[!gap & !is.na(nodes$parent)]
  expect_setequal(links, tm_filtered_edges(tm_sample()))
  expect_length(links, 82L)
  expect_identical(through, "2100")
  # Times: the spots' POSITION_T, in the file's unit.
  doc <- xml2::read_xml(tm_sample())
  spots <- xml2::xml_find_all(doc, "//Spot")
  t <- as.numeric(xml2::xml_attr(spots, "POSITION_T"))[match(nodes$node[!gap],
                                                             xml2::xml_attr(spots, "ID"))]
  expect_identical(nodes$frame[!gap], t)
  expect_identical(lin$time[c("column", "unit")], list(column = "time", unit = "second"))
  # With frames two seconds apart, plots place the nodes at their times.
  slow <- hmt_read_trackmate(tm_edited(function(doc) {
    xml2::xml_set_attr(xml2::xml_find_first(doc, "//ImageData"), "timeinterval", "2.0")
  }), measurements = features)
  grDevices::pdf(NULL)
  drawn <- plot_lineage(slow, tree = "4")
  grDevices::dev.off()
  expect_identical(drawn$frame, 2 * nodes$frame[match(drawn$node, nodes$node)])
  # Without 'measurements', only cell measurements are offered, and there are too many.
  err <- tryCatch(hmt_read_trackmate(tm_sample()), error = conditionMessage)
  expect_match(err, "17 columns could be measurements .*AREA.*; name those")
  offered <- sub(";.*", "", err)
  for (never in c("POSITION_X", "POSITION_T", "QUALITY", "FRAME", "VISIBILITY", "ROI_N_POINTS",
                  "ELLIPSE_X0", "\\bID\\b")) {
    expect_no_match(offered, never)
  }
})

test_that("the CSV tables TrackMate exports give the lineage of the XML file", {
  xml <- hmt_read_trackmate(tm_sample(), measurements = features)
  cases <- data.frame(header_lines = c(4L, 1L), unit = c("second", NA))
  for (i in seq_len(nrow(cases))) {
    pair <- tm_csv_pair(cases$header_lines[i])
    expect_message(csv <- hmt_read_trackmate(spots = pair$spots, edges = pair$edges,
                                             measurements = features),
                   "left out 23 spots")
    expect_identical(as.data.frame(csv), as.data.frame(xml), info = i)
    expect_identical(csv$time$unit, if (is.na(cases$unit[i])) NULL else cases$unit[i], info = i)
  }
})

test_that("the CTC export of the same tracks gives the same trees", {
  xml <- tm_shapes(hmt_read_trackmate(tm_sample(), measurements = features))
  ctc <- tm_shapes(hmt_read_ctc(tm_sample("FakeTracks_TMtoCTC.txt"),
                                measurements = data.frame(label = integer(0), frame = integer(0))))
  # The CTC file holds the two filtered tracks: TrackMate's track 0 is CTC tracks 1 to 5, and
  # the gap of track 4 splits it into CTC track 6 (frames 39 to 43) and its lone daughter 7
  # (45 to 49), which the CTC reader joins through a gap node, as the TrackMate reader does.
  expect_identical(names(ctc), c("1", "6"))
  expect_identical(unname(ctc), unname(xml))
})

test_that("merges and links within a frame are faults of their lineage", {
  # A second parent for spot 2099 of track 4; spot 2017 of track 0 linked from its sister.
  merge <- function(doc) {
    track <- xml2::xml_find_first(doc, "//AllTracks/Track[@TRACK_ID='4']")
    xml2::xml_add_child(track, "Edge", SPOT_SOURCE_ID = "2096", SPOT_TARGET_ID = "2099")
  }
  sideways <- function(doc) {
    edge <- xml2::xml_find_first(doc, "//Edge[@SPOT_TARGET_ID='2017']")
    xml2::xml_set_attr(edge, "SPOT_SOURCE_ID", "2016")
  }
  cases <- list(
    list(edit = merge, fault = "node '2099' has 2 parents ('2097', '2096'): tracks merge there",
         kept = "0"),
    list(edit = sideways, fault = "nodes '2016' and '2017' are linked but both at frame 9",
         kept = "4"))
  for (case in cases) {
    path <- tm_edited(case$edit)
    expect_error(hmt_read_trackmate(path, measurements = features), case$fault, fixed = TRUE)
    expect_warning(lin <- hmt_read_trackmate(path, measurements = features, on_error = "drop"),
                   case$fault, fixed = TRUE)
    expect_identical(lin$tree_ids, case$kept)
  }
})

test_that("states written into the XML file are those of the fit and read back", {
  lin <- hmt_read_trackmate(tm_sample(), measurements = features)
  # 84 spots are few for the 11 parameters of two states, as the fit warns.
  expect_warning(fit <- hmt_fit(lin, K = 2, measurements = "MEAN_INTENSITY_CH1", seed = 1),
                 class = "quillon_many_parameters")
  once <- hmt_write_trackmate(fit, tm_sample(), tempfile(fileext = ".xml"))
  # Writing over a written file replaces its states.
  twice <- hmt_write_trackmate(fit, once, tempfile(fileext = ".xml"))
  doc <- xml2::read_xml(twice)
  declared <- xml2::xml_attr(xml2::xml_find_all(doc, "//SpotFeatures/Feature"), "feature")
  expect_identical(declared[declared %in% c("STATE", "P_1", "P_2")], c("STATE", "P_1", "P_2"))
  spots <- xml2::xml_find_all(doc, "//AllSpots//Spot")
  states <- hmt_decode(fit)
  post <- hmt_posterior(fit)
  at <- match(states$node, xml2::xml_attr(spots, "ID"))
  spot <- !is.na(at)
  expect_identical(sum(spot), 84L)
  expect_identical(as.integer(xml2::xml_attr(spots, "STATE"))[at[spot]], states$state[spot])
  for (k in 1:2) {
    expect_identical(as.numeric(xml2::xml_attr(spots, sprintf("P_%d", k)))[at[spot]],
                     post[[sprintf("p_%d", k)]][spot])
  }
  expect_true(all(is.na(xml2::xml_attr(spots[-at[spot]], "STATE"))))
  back <- hmt_read_trackmate(twice, measurements = features)
  expect_identical(as.data.frame(back), as.data.frame(lin))
  plain <- fit
  plain$lineage$source <- NULL
  expect_error(hmt_write_trackmate(plain, tm_sample(), tempfile()),
               "not fitted to lineages read by hmt_read_trackmate")
})

test_that("malformed TrackMate files are errors naming the file and the fault", {
  text_file <- function(text) {
    path <- tempfile(fileext = ".xml")
    writeLines(text, path)
    path
  }
  remove <- function(xpath) function(doc) xml2::xml_remove(xml2::xml_find_first(doc, xpath))
  cases <- list(
    list(text_file("<TrackMate><Model>"), "is not an XML file"),
    list(text_file("<Tracks/>"), "root element is <Tracks>, not <TrackMate>"),
    list(tm_edited(remove("/TrackMate/Model")), "has no <Model> element"),
    list(tm_edited(remove("//AllSpots")), "has no <AllSpots> element in <Model>"),
    list(tm_edited(function(doc) {
      xml2::xml_set_attr(xml2::xml_find_first(doc, "//Spot[@ID='2005']"), "FRAME", NULL)
    }), "spot 2005 has no FRAME"),
    list(tm_edited(function(doc) {
      xml2::xml_set_attr(xml2::xml_find_first(doc, "//Edge[@SPOT_TARGET_ID='2005']"),
                         "SPOT_TARGET_ID", "9999")
    }), "links spot 2004 to spot 9999, and spot 9999 is not in <AllSpots>")
  )
  for (case in cases) {
    err <- tryCatch(hmt_read_trackmate(case[[1]], measurements = features),
                    error = conditionMessage)
    expect_match(err, case[[2]], fixed = TRUE)
    expect_match(err, basename(case[[1]]), fixed = TRUE)
  }
})
