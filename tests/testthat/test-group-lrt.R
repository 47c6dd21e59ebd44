# The likelihood-ratio test of groups with their own transitions against shared ones: its size
# on data without a difference, its power with one.

local_threads(1)

test_that("the test of own transitions per group keeps its size and finds a difference", {
  sticky <- function(p) {
    hmt_model(c(0.5, 0.5), matrix(c(1 - p, p, p, 1 - p), 2, byrow = TRUE),
              matrix(c(0.7, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
              mu = c(0, 2.5), sigma = c(1, 1))
  }
  p_value <- function(seed, p_a, p_b) {
    a <- hmt_simulate(sticky(p_a), n_trees = 3, generations = 2, frames = 8, seed = seed)
    b <- hmt_simulate(sticky(p_b), n_trees = 3, generations = 2, frames = 8, seed = seed + 1e4)
    data <- list(A = a, B = b)
    fit <- function(...) {
      suppressWarnings(hmt_fit(data, K = 2, measurements = "x1", seed = 1,
                               control = hmt_control(n_starts = 1), ...))
    }
    pooled <- fit(group = "group", shared = group_blocks)
    own <- fit(group = "group", shared = c("emission", "init", "division"))
    suppressWarnings(anova(pooled, own))$p_value[2]
  }
  null <- vapply(1:40, p_value, numeric(1), p_a = 0.1, p_b = 0.1)
  # At the 5% level: 2 rejections expected of 40; 7 or more would have probability 1.4%.
  expect_lte(sum(null < 0.05), 6)
  different <- vapply(1:20, p_value, numeric(1), p_a = 0.03, p_b = 0.3)
  expect_gte(sum(different < 0.05), 16)
})
