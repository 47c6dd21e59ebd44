# Lifetime families with censoring: what censored lifetimes tell a fit, and a fit of real cells.

# Trees of seven cells whose states follow a sticky chain from mother to daughters; every
# lifetime exponential with its state's rate, and every cell watched only until a time drawn
# independently of its life and state (exponential, rate 0.6), where a half of the lifetimes
# are right-censored.
censored_trees <- function(n_trees, rates) {
  set.seed(11)
  parent <- c(NA, 1, 1, 2, 2, 3, 3)
  do.call(rbind, lapply(seq_len(n_trees), function(i) {
    state <- integer(7)
    state[1] <- sample.int(2L, 1L)
    for (v in 2:7) {
      state[v] <- if (stats::runif(1) < 0.95) state[parent[v]] else 3L - state[parent[v]]
    }
    life <- stats::rexp(7, rates[state])
    watch <- stats::rexp(7, 0.6)
    data.frame(tree = i, node = 1:7, parent = parent, lifetime = pmin(life, watch),
               right = as.numeric(life > watch))
  }))
}

test_that("censored lifetimes recover the rates that reading them as observed overstates", {
  rates <- c(2, 0.2)
  cells <- censored_trees(400, rates)
  rate_of <- function(family) {
    fit <- hmt_fit(cells, K = 2, family = list(lifetime = family), measurements = "lifetime",
                   seed = 1)
    sort(coef(fit)[grep("^rate\\[", names(coef(fit)))])
  }
  censored <- rate_of(hmt_lifetime("exponential", right = "right"))
  naive <- rate_of(hmt_lifetime("exponential"))
  expect_equal(unname(censored), sort(rates), tolerance = 0.15)
  # Read as deaths, the censored spans make lives look shorter: min(life, watch) has the rate
  # of the life plus that of the watch.
  expect_equal(unname(naive), sort(rates) + 0.6, tolerance = 0.15)
  expect_true(all(naive / sort(rates) > 1.25))
})

test_that("a gamma lifetime model runs on the cells of an MCF10A condition", {
  all <- utils::read.csv(system.file("extdata", "mcf10a_conditions.csv", package = "quillon"))
  d <- all[all$treatment == "EGF", ]
  lin <- hmt_tracks(d, track = "TID", frame = "tmin", parent_track = "motherID",
                    tree = "lineage", measurements = c("Ival", "distance"))
  family <- list(lifetime = hmt_lifetime("gamma", right = "right_censored",
                                         left = "left_censored"))
  # 76 cells for 9 parameters.
  expect_warning(fit <- hmt_fit(hmt_cells(lin), K = 2, family = family,
                                measurements = "lifetime", seed = 1), "free parameters")
  expect_true(is.finite(as.numeric(logLik(fit))))
  est <- coef(fit)
  expect_true(all(c("shape[1,lifetime]", "rate[2,lifetime]") %in% names(est)))
  expect_true(all(est[grep("^(shape|rate)\\[", names(est))] > 0))
})

test_that("a lifetime model made in another session is understood again", {
  model <- hmt_model(c(0.5, 0.5), diag(2), matrix(0.25, 2, 4),
                     family = list(life = hmt_lifetime("weibull", left = "seen_late")),
                     par = list(life = list(shape = c(1, 2), scale = c(3, 4))))
  file <- withr::local_tempfile(fileext = ".rds")
  saveRDS(model, file)
  script <- sprintf(paste("library(quillon); m <- readRDS('%s');",
                          "cat(capture.output(print(m))[1])"), file)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = TRUE,
                 stderr = TRUE)
  expect_match(paste(out, collapse = "\n"), "<hmt_model> mixed emissions, 2 hidden states")
})
