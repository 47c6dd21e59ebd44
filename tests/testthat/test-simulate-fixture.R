# The simulators against their recorded draws (tools/make_simulation_fixture.R): the same
# random numbers give the same states and measurements, and leave the stream at the same place.

simulation_fixture <- readRDS(test_path("fixtures", "simulation_fixture.rds"))

local_recorded_rng <- function(env = parent.frame()) {
  old <- RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  withr::defer(RNGkind(old[1], old[2], old[3]), envir = env)
}

fixture_lineage <- function(case) {
  hmt_lineage(simulation_fixture$data[[case$data]], measurements = case$measurements)
}

test_that("hmt_simulate() gives the recorded draws, or the recorded error, on every shape", {
  local_recorded_rng()
  models <- simulation_fixture$models
  for (case in simulation_fixture$simulate) {
    args <- case$args
    if (identical(args$shape, "forest")) args$shape <- simulation_fixture$forest
    if (identical(args$shape, "gaussian lineage")) {
      args$shape <- fixture_lineage(list(data = "gaussian",
                                         measurements = c("size", "intensity")))
    }
    call <- function(seed) do.call(hmt_simulate, c(list(models[[case$model]]), args,
                                                   list(seed = seed)))
    info <- sprintf("model %s, seed %d", case$model, case$seed)
    if (inherits(case$value, "recorded_error")) {
      expect_error(call(case$seed), unclass(case$value), fixed = TRUE, info = info)
    } else {
      expect_identical(call(case$seed), case$value, info = info)
    }
    set.seed(case$seed)
    try(call(NULL), silent = TRUE)
    expect_identical(stats::runif(1), case$next_uniform, info = info)
  }
})

test_that("draws on a lineage's shapes are the recorded ones, gaps kept", {
  local_recorded_rng()
  for (case in simulation_fixture$shapes) {
    lineage <- fixture_lineage(case)
    set.seed(case$seed)
    drawn <- quillon:::simulate_on_shapes(quillon:::shape_plan(
      simulation_fixture$models[[case$model]], lineage))
    after <- stats::runif(1)
    trees <- unclass(drawn$lineage)$trees
    info <- sprintf("model %s on %s", case$model, case$data)
    expect_identical(drawn$state, case$value$state, info = info)
    expect_identical(lapply(trees, `[[`, "obs"), case$value$obs, info = info)
    expect_identical(lapply(trees, `[[`, "colnames"), case$value$colnames, info = info)
    expect_identical(drawn$lineage$measurements, case$value$measurements, info = info)
    expect_identical(drawn$lineage$levels, case$value$levels, info = info)
    expect_identical(after, case$next_uniform, info = info)
    # The lineage's own ids, parents and rows are kept.
    kept <- c("id", "nodes", "parent", "rows")
    expect_identical(lapply(trees, `[`, kept), lapply(unclass(lineage)$trees, `[`, kept))
  }
})

test_that("the bootstrap refits and simulate() get the recorded draws", {
  local_recorded_rng()
  old <- hmt_threads()
  withr::defer(hmt_threads(old))
  hmt_threads(1)
  for (case in simulation_fixture$fits) {
    model <- simulation_fixture$models[[case$model]]
    fit <- structure(list(model = model, type = model$type, lineage = fixture_lineage(case),
                          division = "ordered", covariance = "full"), class = "hmt_fit")
    seen <- list()
    quillon:::run_bootstrap(fit, 10L, case$seed, refit = function(fit, lineages) {
      seen <<- c(seen, lapply(lineages, function(l) lapply(unclass(l)$trees, `[[`, "obs")))
      rep(list(list(model = fit$model, converged = TRUE)), length(lineages))
    })
    expect_identical(seen, case$bootstrap, info = case$model)
    expect_identical(simulate(fit, nsim = 2, seed = case$seed), case$simulate, info = case$model)
  }
})
