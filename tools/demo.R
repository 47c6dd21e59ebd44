# Runs the main job on the bundled example data.
library(quillon)
cat("quillon", as.character(utils::packageVersion("quillon")), "is installed and loaded.\n")
cat("The training and decoding entry points are not built yet; nothing more to run.\n")
