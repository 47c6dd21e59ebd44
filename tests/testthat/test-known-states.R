# Known states: a column with the state where a marker shows it.

local_threads(1)

test_that("known states restrict the likelihood and posteriors to the states they give", {
  K <- 2
  model <- hmt_model(c(0.6, 0.4), matrix(c(0.8, 0.2, 0.3, 0.7), 2, byrow = TRUE),
                     matrix(c(0.5, 0.2, 0.2, 0.1, 0.1, 0.2, 0.2, 0.5), 2, byrow = TRUE),
                     mu = matrix(c(0, 2), 2, dimnames = list(NULL, "x")), sigma = c(1, 1.5),
                     family = c(marker = "known"), par = list(marker = list()))
  # A chain into a division whose second daughter continues.
  cells <- data.frame(node = 1:5, parent = c(NA, 1, 2, 2, 4), x = c(0.3, NA, 1.9, -0.4, 2.2),
                      marker = c(NA, 2, NA, NA, 1))
  brute <- function(cells) {
    grid <- as.matrix(expand.grid(rep(list(seq_len(K)), nrow(cells))))
    sd <- sqrt(c(1, 1.5))
    joint <- apply(grid, 1L, function(s) {
      p <- model$init[s[1]] * prod(ifelse(is.na(cells$x), 1, dnorm(cells$x, c(0, 2)[s], sd[s])))
      p <- p * model$trans_seq[s[1], s[2]] * model$trans_seq[s[4], s[5]]
      p <- p * model$trans_div[s[2], (s[3] - 1) * K + s[4]]
      known <- !is.na(cells$marker)
      p * all(s[known] == cells$marker[known])
    })
    list(loglik = log(sum(joint)),
         posterior = sapply(seq_len(K), function(k) {
           colSums(joint * (grid == k)) / sum(joint)
         }))
  }
  post <- hmt_posterior(model, cells)
  truth <- brute(cells)
  expect_equal(unname(attr(post, "loglik")), truth$loglik, tolerance = 1e-12)
  expect_equal(unname(as.matrix(post[c("p_1", "p_2")])), unname(truth$posterior),
               tolerance = 1e-12)
  expect_identical(hmt_decode(model, cells)$state[c(2, 5)], c(2L, 1L))
})

test_that("a fit with known states keeps their numbers and counts no parameter for them", {
  set.seed(4)
  truth <- hmt_model(c(0.5, 0.5), matrix(c(0.9, 0.1, 0.1, 0.9), 2),
                     matrix(c(0.7, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.7), 2, byrow = TRUE),
                     mu = c(3, 0), sigma = c(1, 1))
  cells <- hmt_simulate(truth, n_trees = 4, generations = 3, frames = 6, seed = 2)
  # The marker shows the state at a fifth of the nodes; the state with the higher mean is 1.
  cells$marker <- ifelse(seq_len(nrow(cells)) %% 5 == 0, cells$state, NA)
  free <- hmt_fit(cells, K = 2, measurements = "x1", seed = 1)
  fit <- hmt_fit(cells, K = 2, measurements = "x1", known = "marker", seed = 1)
  expect_identical(fit$df, free$df)
  expect_gt(fit$model$parts[[1]]$mu[1, "x1"], fit$model$parts[[1]]$mu[2, "x1"])
  decoded <- hmt_decode(fit)
  shown <- !is.na(cells$marker)
  expect_identical(decoded$state[shown], as.integer(cells$marker[shown]))
  expect_false(any(grepl("marker", names(coef(fit)))))
  expect_error(hmt_fit(transform(cells, marker = ifelse(shown, 3, NA)), K = 2,
                       measurements = "x1", known = "marker"),
               "known states 'marker' hold 3 in row 5 .* a known state is a state number from 1 to 2")
  expect_error(hmt_fit(cells, K = 2, known = c("a", "b")), "'known' must be the name of one column")
})
