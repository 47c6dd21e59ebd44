# Trees of two conditions that differ in how long their cells keep a state.
two_conditions <- function() {
  sticky <- function(p) {
    hmt_model(c(0.5, 0.5), matrix(c(1 - p, p, p, 1 - p), 2, byrow = TRUE),
              matrix(c(0.7, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
              mu = c(0, 3), sigma = c(1, 1))
  }
  a <- hmt_simulate(sticky(0.05), n_trees = 5, generations = 3, frames = 6, seed = 1)
  b <- hmt_simulate(sticky(0.3), n_trees = 5, generations = 3, frames = 6, seed = 2)
  a$cond <- "PBS"
  b$cond <- "EGF"
  b$tree <- b$tree + 100
  list(a = a, b = b, both = rbind(a, b))
}
