# Regenerates inst/extdata/lineage_example.csv, the example lineage trees shipped with quillon.
# Run from the package root: Rscript tools/make_example_data.R
#
# Every tracked cell at every frame is one node. A cell lives 15 to 25 frames (a chain of nodes,
# each the parent of the next), then divides into two daughters, until the experiment ends. Node
# ids number each tree frame by frame, so a parent always has a smaller id than its child; the
# root's parent is NA.
#
# Hidden states follow a hidden Markov tree with three states: the root state is drawn from `init`,
# a node that continues its cell from `trans_seq[parent state, ]`, and the two daughters of a
# division together from `trans_div[parent state, ]`, whose column (a - 1) * 3 + b stands for
# the first daughter (the smaller id) in state a and the second in state b. Each node's size and
# intensity are independent normal draws with the means and standard deviations of its state.

RNGkind("Mersenne-Twister", "Inversion", "Rejection")
set.seed(20240611)

K <- 3
init <- c(0.5, 0.3, 0.2)
trans_seq <- matrix(c(0.97, 0.02, 0.01,
                      0.01, 0.97, 0.02,
                      0.02, 0.01, 0.97), K, K, byrow = TRUE)
# Each daughter leans towards the state after its mother's; given the mother they are independent.
daughter <- matrix(c(0.2, 0.7, 0.1,
                     0.1, 0.2, 0.7,
                     0.7, 0.1, 0.2), K, K, byrow = TRUE)
trans_div <- t(sapply(seq_len(K), function(p) as.vector(t(outer(daughter[p, ], daughter[p, ])))))
means <- rbind(size = c(20, 35, 50), intensity = c(100, 300, 200))
sds <- c(size = 3, intensity = 25)

frames_per_tree <- c(78, 82, 75, 85, 80)
lifetime <- function() sample(15:25, 1)

simulate_tree <- function(frames) {
  # One row per node; a cell is its current node, its remaining frames and its state.
  node <- 1L
  parent <- NA_integer_
  state <- sample.int(K, 1, prob = init)
  cells <- list(list(node = 1L, left = lifetime() - 1, state = state))
  for (frame in seq_len(frames - 1)) {
    next_cells <- list()
    for (cell in cells) {
      if (cell$left > 0) {
        s <- sample.int(K, 1, prob = trans_seq[cell$state, ])
        id <- length(node) + 1L
        node <- c(node, id)
        parent <- c(parent, cell$node)
        state <- c(state, s)
        next_cells[[length(next_cells) + 1]] <- list(node = id, left = cell$left - 1, state = s)
      } else {
        pair <- sample.int(K * K, 1, prob = trans_div[cell$state, ])
        s <- c((pair - 1) %/% K + 1, (pair - 1) %% K + 1)
        for (d in 1:2) {
          id <- length(node) + 1L
          node <- c(node, id)
          parent <- c(parent, cell$node)
          state <- c(state, s[d])
          next_cells[[length(next_cells) + 1]] <- list(node = id, left = lifetime() - 1,
                                                       state = s[d])
        }
      }
    }
    cells <- next_cells
  }
  data.frame(node = node, parent = parent,
             size = round(stats::rnorm(length(state), means["size", state], sds["size"]), 2),
             intensity = round(stats::rnorm(length(state), means["intensity", state],
                                            sds["intensity"]), 2))
}

trees <- lapply(seq_along(frames_per_tree), function(i) {
  cbind(tree = i, simulate_tree(frames_per_tree[i]))
})
cells <- do.call(rbind, trees)
out <- file.path("inst", "extdata", "lineage_example.csv")
utils::write.csv(cells, out, row.names = FALSE)
cat("wrote", nrow(cells), "nodes in", length(trees), "trees to", out, "\n")
