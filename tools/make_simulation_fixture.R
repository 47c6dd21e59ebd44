# Records what the simulators draw, for tests/testthat/test-simulate-fixture.R to compare
# against: hmt_simulate() results, the draws of simulate_on_shapes() (the states and the
# measurement matrix of every tree), the lineages that hmt_bootstrap() hands to its refits and
# simulate() tables of a fit, each with the next uniform of the stream after the call, so that
# a change to the simulation code that draws other random numbers, or more or fewer of them,
# shows up. The recording was made from the simulation code of commit 9a48336.
#
# Run from the package root with the quillon to record from installed in R_LIBS, e.g.
#   make install BUILD=/tmp/rec && R_LIBS=/tmp/rec/Rlib Rscript tools/make_simulation_fixture.R
# The output path defaults to tests/testthat/fixtures/simulation_fixture.rds.
#
# The corpus: Gaussian models with K = 2 or 3 states in D = 1 or 2 measurements (full and
# diagonal covariances, some zero probabilities), discrete models with numbered and named
# symbols, models with an all-zero transition or division row (an error once a cell needs it,
# and none for a state that cannot be reached);
# generated trees with and without divisions, single nodes alone, and a forest of trees of
# different shapes (a single node, a root that divides at once, a chain, irregular trees) given
# with its own ids in shuffled row order, with missing measurements.

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) > 0L) args[1] else file.path("tests", "testthat", "fixtures",
                                                     "simulation_fixture.rds")
suppressMessages(library(quillon))
message("recording with quillon ", utils::packageVersion("quillon"), " from ",
        find.package("quillon"))
RNGkind("Mersenne-Twister", "Inversion", "Rejection")
hmt_threads(1)
set.seed(20240)

# ---- models --------------------------------------------------------------------------------

div3 <- matrix(0.02, 3, 9)
div3[1, c(1, 2, 4)] <- c(0.6, 0.14, 0.12)
div3[2, c(5, 6, 1)] <- c(0.5, 0, 0.36)
div3[3, c(9, 7, 3)] <- c(0.7, 0.06, 0.1)
div3 <- div3 / rowSums(div3)
base3 <- list(init = c(0.5, 0, 0.5),
              trans_seq = matrix(c(0.80, 0.15, 0.05,
                                   0.00, 0.90, 0.10,
                                   0.10, 0.10, 0.80), 3, byrow = TRUE),
              trans_div = div3)
base2 <- list(init = c(0.3, 0.7), trans_seq = matrix(c(0.8, 0.2, 0.1, 0.9), 2, byrow = TRUE),
              trans_div = matrix(c(0.5, 0.2, 0.2, 0.1, 0.1, 0.1, 0.3, 0.5), 2, byrow = TRUE))
models <- list(
  full = do.call(hmt_model, c(base3, list(
    mu = cbind(size = c(0, 3, 6), intensity = c(10, 8, 12)),
    sigma = array(c(1, 0.4, 0.4, 2, 0.5, -0.2, -0.2, 0.3, 3, 1, 1, 1), c(2, 2, 3))))),
  diagonal = do.call(hmt_model, c(base3, list(
    mu = cbind(x1 = c(-2, 0, 2), x2 = c(1, 5, 9)),
    sigma = array(c(1, 0, 0, 4, 0.25, 0, 0, 1, 2, 0, 0, 0.5), c(2, 2, 3))))),
  one = do.call(hmt_model, c(base2, list(mu = cbind(size = c(0, 4)), sigma = c(1, 0.5)))),
  numbered = do.call(hmt_model, c(base2, list(
    emission = matrix(c(0.6, 0.3, 0.1, 0.1, 0.2, 0.7), 2, byrow = TRUE)))),
  named = do.call(hmt_model, c(base3, list(
    emission = matrix(c(0.7, 0.2, 0.1, 0.1, 0.8, 0.1, 0.2, 0.2, 0.6), 3, byrow = TRUE,
                      dimnames = list(NULL, c("G1", "S", "M"))))))
)
# Rows that a cell may need after a few levels: the error comes part way through the draws.
models$no_seq <- models$full
models$no_seq$trans_seq[2, ] <- 0
models$no_div <- models$full
models$no_div$trans_div[2, ] <- 0
# State 2 cannot be reached, so its all-zero rows are never needed.
models$unreachable <- models$full
models$unreachable$trans_seq <- rbind(c(0.8, 0, 0.2), 0, c(0.3, 0, 0.7))
with_2 <- c(2, 4, 5, 6, 8)
models$unreachable$trans_div[, with_2] <- 0
models$unreachable$trans_div[2, ] <- 0
models$unreachable$trans_div[-2, ] <- models$unreachable$trans_div[-2, ] /
  rowSums(models$unreachable$trans_div[-2, ])

# ---- trees ---------------------------------------------------------------------------------

# Parents (0 for the root) of a random tree of n nodes grown one node at a time: a new node
# continues a leaf, or is the second daughter of a node with one child.
grow <- function(n, p_divide) {
  parent <- integer(n)
  kids <- integer(n)
  for (u in seq_len(n)[-1]) {
    halves <- which(kids[seq_len(u - 1)] == 1L & parent[seq_len(u - 1)] > 0L)
    leaves <- which(kids[seq_len(u - 1)] == 0L)
    pick <- function(x) x[sample.int(length(x), 1)]
    p <- if (length(halves) > 0L && stats::runif(1) < p_divide) pick(halves) else pick(leaves)
    parent[u] <- p
    kids[p] <- kids[p] + 1L
  }
  parent
}

trees <- list(irregular = grow(60, 0.15), bushy = grow(40, 0.6), single = 0L,
              root_divides = c(0L, 1L, 1L, 2L, 3L, 3L), chain = c(0L, 1:6),
              long = grow(90, 0.05))
forest <- do.call(rbind, lapply(names(trees), function(name) {
  p <- trees[[name]]
  ids <- sprintf("%s%02d", substr(name, 1, 2), sample.int(length(p)))
  data.frame(tree = name, node = ids, parent = c(NA, ids)[p + 1L])
}))
forest <- forest[sample.int(nrow(forest)), ]
rownames(forest) <- NULL
n <- nrow(forest)
with_gaps <- function(x, share) replace(x, sample.int(n, round(share * n)), NA)
# The model's measurements in another order than the lineage's, with a column it does not read.
gaussian_data <- cbind(forest, intensity = with_gaps(stats::rnorm(n, 10), 0.15),
                       extra = stats::rnorm(n), size = with_gaps(stats::rnorm(n), 0.1))
gaussian_data$size[is.na(gaussian_data$intensity)][1:2] <- NA
symbol_data <- cbind(forest, symbol = with_gaps(sample.int(3, n, TRUE), 0.12))
factor_data <- cbind(forest, symbol = factor(c("G1", "S", "M")[symbol_data$symbol],
                                             levels = c("G1", "S", "M")))
data <- list(gaussian = gaussian_data, symbols = symbol_data, factor = factor_data)
lineage_of <- function(name, measurements) hmt_lineage(data[[name]], measurements = measurements)

# ---- hmt_simulate() ------------------------------------------------------------------------

# The outcome of a call (value, or error message) and the uniform drawn after an unseeded call
# from set.seed(seed).
outcome <- function(call, seed) {
  value <- tryCatch(call(seed), error = function(e) structure(conditionMessage(e),
                                                              class = "recorded_error"))
  set.seed(seed)
  try(call(NULL), silent = TRUE)
  list(value = value, next_uniform = stats::runif(1))
}

simulate_cases <- list(
  list(model = "full", args = list(n_trees = 3, generations = 2, frames = 3), seed = 11),
  list(model = "diagonal", args = list(n_trees = 4, generations = 0, frames = 5), seed = 12),
  list(model = "one", args = list(shape = "forest"), seed = 13),
  list(model = "numbered", args = list(n_trees = 2, generations = 3, frames = 2), seed = 14),
  list(model = "named", args = list(shape = "forest"), seed = 15),
  list(model = "full", args = list(shape = "gaussian lineage"), seed = 16),
  list(model = "no_seq", args = list(shape = "forest"), seed = 17),
  list(model = "no_div", args = list(n_trees = 5, generations = 3, frames = 3), seed = 18),
  list(model = "unreachable", args = list(shape = "forest"), seed = 19),
  list(model = "named", args = list(shape = data.frame(tree = 1:3, node = 1L, parent = NA)),
       seed = 20)
)
shape_of <- function(args) {
  if (identical(args$shape, "forest")) args$shape <- forest
  if (identical(args$shape, "gaussian lineage")) {
    args$shape <- lineage_of("gaussian", c("size", "intensity"))
  }
  args
}
for (i in seq_along(simulate_cases)) {
  case <- simulate_cases[[i]]
  args <- shape_of(case$args)
  simulate_cases[[i]] <- c(case, outcome(function(seed) {
    do.call(hmt_simulate, c(list(models[[case$model]]), args, list(seed = seed)))
  }, case$seed))
}
for (name in c("no_seq", "no_div")) {
  hit <- Filter(function(case) case$model == name, simulate_cases)[[1]]
  stopifnot(inherits(hit$value, "recorded_error"))
}

# ---- draws on a lineage's shapes -----------------------------------------------------------

# What a draw holds, apart from the lineage's own ids and parents.
draw_contents <- function(drawn) {
  lineage <- unclass(drawn$lineage)
  list(state = drawn$state, obs = lapply(lineage$trees, `[[`, "obs"),
       colnames = lapply(lineage$trees, `[[`, "colnames"),
       measurements = lineage$measurements, levels = lineage$levels)
}

shape_cases <- list(
  list(model = "full", data = "gaussian", measurements = c("intensity", "extra", "size"),
       seed = 21),
  # The model's names are not the lineage's: it reads the lineage's first columns.
  list(model = "diagonal", data = "gaussian", measurements = c("size", "intensity"), seed = 22),
  list(model = "one", data = "gaussian", measurements = c("extra", "size"), seed = 23),
  list(model = "numbered", data = "symbols", measurements = "symbol", seed = 24),
  list(model = "named", data = "factor", measurements = "symbol", seed = 25)
)
for (i in seq_along(shape_cases)) {
  case <- shape_cases[[i]]
  lineage <- lineage_of(case$data, case$measurements)
  set.seed(case$seed)
  drawn <- quillon:::simulate_on_shapes(models[[case$model]], lineage)
  shape_cases[[i]]$value <- draw_contents(drawn)
  shape_cases[[i]]$next_uniform <- stats::runif(1)
}

# ---- hmt_bootstrap() and simulate() of a fit -----------------------------------------------

# A fit as far as the bootstrap and simulate() read it, without an EM run.
fit_like <- function(case) {
  structure(list(model = models[[case$model]], type = models[[case$model]]$type,
                 lineage = lineage_of(case$data, case$measurements), division = "ordered",
                 covariance = "full"), class = "hmt_fit")
}
# Refits that hand back the fit's model, after keeping the lineages they were given.
recorder <- function() {
  seen <- list()
  list(refit = function(fit, lineages) {
    seen <<- c(seen, lapply(lineages, function(l) lapply(unclass(l)$trees, `[[`, "obs")))
    rep(list(list(model = fit$model, converged = TRUE)), length(lineages))
  }, seen = function() seen)
}

fit_cases <- list(
  list(model = "full", data = "gaussian", measurements = c("size", "intensity"), seed = 31),
  list(model = "named", data = "factor", measurements = "symbol", seed = 32),
  list(model = "numbered", data = "symbols", measurements = "symbol", seed = 33)
)
for (i in seq_along(fit_cases)) {
  case <- fit_cases[[i]]
  fit <- fit_like(case)
  # Ten draws on one thread come in two batches.
  seen <- recorder()
  quillon:::run_bootstrap(fit, 10L, case$seed, refit = seen$refit)
  fit_cases[[i]]$bootstrap <- seen$seen()
  fit_cases[[i]]$simulate <- simulate(fit, nsim = 2, seed = case$seed)
}

dir.create(dirname(out), recursive = TRUE, showWarnings = FALSE)
# Format version 2 keeps R CMD build from raising the package's R dependency for this file.
saveRDS(list(models = models, data = data, forest = forest, simulate = simulate_cases,
             shapes = shape_cases, fits = fit_cases, R = R.version.string),
        out, compress = "xz", version = 2)
message(sprintf("wrote %s: %s bytes", out, format(file.size(out), big.mark = ",")))
