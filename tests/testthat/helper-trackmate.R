# TrackMate files for the tests: the bundled sample, edited copies of it and the CSV tables
# TrackMate exports, all made with xml2 alone so that they do not lean on the reader.

tm_sample <- function(name = "FakeTracks.xml") {
  system.file("extdata", "trackmate", name, package = "quillon", mustWork = TRUE)
}

# A copy of the sample XML after `edit(doc)`, in a temporary file.
tm_edited <- function(edit) {
  doc <- xml2::read_xml(tm_sample())
  edit(doc)
  out <- tempfile(fileext = ".xml")
  xml2::write_xml(doc, out)
  out
}

# The edges of the tracks that pass the track filter, as "source>target".
tm_filtered_edges <- function(path) {
  doc <- xml2::read_xml(path)
  kept <- xml2::xml_attr(xml2::xml_find_all(doc, "//FilteredTracks/TrackID"), "TRACK_ID")
  edges <- xml2::xml_find_all(doc, "//AllTracks/Track/Edge")
  track <- vapply(edges, function(e) xml2::xml_attr(xml2::xml_parent(e), "TRACK_ID"), "")
  edges <- edges[track %in% kept]
  paste0(xml2::xml_attr(edges, "SPOT_SOURCE_ID"), ">", xml2::xml_attr(edges, "SPOT_TARGET_ID"))
}

# The spot and edge tables of the sample as TrackMate exports them: every spot (TRACK_ID "None"
# for spots in no track) and the edges of the filtered tracks, under four header lines (keys,
# names, short names, units) or the keys only. Returns the two paths.
tm_csv_pair <- function(header_lines = 4L) {
  doc <- xml2::read_xml(tm_sample())
  decl <- xml2::xml_find_all(doc, "//FeatureDeclarations/SpotFeatures/Feature")
  keys <- xml2::xml_attr(decl, "feature")
  spots <- xml2::xml_find_all(doc, "//AllSpots//Spot")
  edges <- xml2::xml_find_all(doc, "//AllTracks/Track/Edge")
  edge_track <- vapply(edges, function(e) xml2::xml_attr(xml2::xml_parent(e), "TRACK_ID"), "")
  source <- xml2::xml_attr(edges, "SPOT_SOURCE_ID")
  target <- xml2::xml_attr(edges, "SPOT_TARGET_ID")
  id <- xml2::xml_attr(spots, "ID")
  track <- c(edge_track, edge_track)[match(id, c(source, target))]
  track[is.na(track)] <- "None"
  spot_table <- cbind(LABEL = xml2::xml_attr(spots, "name"), ID = id, TRACK_ID = track,
                      sapply(keys, function(k) xml2::xml_attr(spots, k)))
  spot_table[is.na(spot_table)] <- ""
  dims <- xml2::xml_attr(decl, "dimension")
  spot_head <- rbind(c("Label", "Spot ID", "Track ID", xml2::xml_attr(decl, "name")),
                     c("Label", "Spot ID", "Track ID", xml2::xml_attr(decl, "shortname")),
                     c("", "", "", ifelse(dims == "TIME", "(second)",
                                          ifelse(dims == "POSITION", "(micrometer)", ""))))
  kept <- xml2::xml_attr(xml2::xml_find_all(doc, "//FilteredTracks/TrackID"), "TRACK_ID")
  k <- edge_track %in% kept
  edge_table <- cbind(LABEL = paste(source, "->", target)[k], TRACK_ID = edge_track[k],
                      SPOT_SOURCE_ID = source[k], SPOT_TARGET_ID = target[k],
                      LINK_COST = xml2::xml_attr(edges, "LINK_COST")[k])
  edge_head <- rbind(c("Label", "Track ID", "Source spot ID", "Target spot ID", "Edge cost"),
                     c("Label", "Track ID", "Source ID", "Target ID", "Cost"),
                     c("", "", "", "", "(cost)"))
  write <- function(table, head, suffix) {
    lines <- rbind(colnames(table), if (header_lines == 4L) head, unname(table))
    out <- tempfile(fileext = suffix)
    utils::write.table(lines, out, sep = ",", row.names = FALSE, col.names = FALSE)
    out
  }
  list(spots = write(spot_table, spot_head, "_spots.csv"),
       edges = write(edge_table, edge_head, "_edges.csv"))
}

# The shape of every tree of a lineage: its size, its divisions and the sorted pairs "depth
# children" of its nodes, named by tree.
tm_shapes <- function(lineage) {
  lapply(stats::setNames(unclass(lineage)$trees, lineage$tree_ids), function(t) {
    n <- length(t$nodes)
    depth <- integer(n)
    # Parents come before their children in a tree's order.
    for (i in seq_len(n)[-1L]) depth[i] <- depth[t$parent[i]] + 1L
    children <- tabulate(t$parent, n)
    list(size = n, divisions = sum(children == 2L),
         pairs = sort(paste(depth, children)))
  })
}
