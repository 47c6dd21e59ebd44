# The main job on the bundled example data: fit a hidden Markov tree model by maximum-likelihood
# EM from several starts, summarise it, decode the states and draw the decoded tree, the
# log-likelihood history and its gap to the final value, the data against the fitted state
# densities and a measurement along a lineage as PNG files.
# Usage: Rscript tools/demo.R [output folder]   (default: build/demo)
library(quillon)

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) > 0L) args[1] else file.path("build", "demo")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)

path <- system.file("extdata", "lineage_example.csv", package = "quillon")
cells <- utils::read.csv(path)
cat(sprintf("Read %d tracked cells in %d lineage trees from %s\n\n", nrow(cells),
            length(unique(cells$tree)), path))

fit <- hmt_fit(cells, K = 3, measurements = c("size", "intensity"),
               control = hmt_control(n_starts = 4), seed = 1)
print(summary(fit))

# One decoded row per input row, in the same order.
states <- hmt_decode(fit)
cat("\nDecoded states (first rows):\n")
print(utils::head(cbind(cells, states[c("state", "segment")]), 10L), row.names = FALSE)
cat("\nNodes per decoded state:\n")
print(table(state = states$state))

# A headless machine has no X11; the cairo device draws PNG files without one.
png_type <- if (isTRUE(capabilities("cairo"))) "cairo" else getOption("bitmapType")
draw_png <- function(file, draw) {
  grDevices::png(file, width = 1200, height = 800, res = 120, type = png_type)
  on.exit(grDevices::dev.off())
  draw()
  normalizePath(file)
}
first_tree <- cells$tree[1]
tree_png <- draw_png(file.path(out_dir, "decoded_tree.png"), function() {
  plot_lineage(fit, tree = first_tree, states = states,
               main = sprintf("Lineage tree %s, coloured by decoded state", first_tree))
})
loglik_png <- draw_png(file.path(out_dir, "loglik.png"), function() plot(fit))
gap_png <- draw_png(file.path(out_dir, "loglik_gap.png"), function() plot(fit, "loglik"))
densities_png <- draw_png(file.path(out_dir, "densities.png"), function() plot(fit, "densities"))
value_png <- draw_png(file.path(out_dir, "lineage_size.png"), function() {
  plot_lineage(fit, tree = first_tree, value = "size",
               main = sprintf("Size along lineage tree %s, coloured by decoded state", first_tree))
})
cat(sprintf("\nDecoded tree %s: %s\nLog-likelihood history: %s\n", first_tree, tree_png,
            loglik_png))
cat(sprintf("Gap to the final log-likelihood: %s\nData and fitted state densities: %s\n",
            gap_png, densities_png))
cat(sprintf("Size along tree %s: %s\n", first_tree, value_png))
