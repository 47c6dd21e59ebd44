# Bad input at the .Call boundary: each case is an R error naming the argument, and the session
# goes on. Numeric failures reach R with their exact texts.

entry_error_fixtures <- function() {
  set.seed(41)
  gauss <- entry_model(2, D = 1)
  disc <- entry_model(2, D = 0, M = 3)
  parents <- c(0L, 1L, 2L, 2L, 4L)
  obs <- matrix(c(0.1, -0.3, 1.2, 0.4, 2.0), 1, 5)
  codes <- c(1L, 3L, 2L, 2L, 1L)
  list(ms = entry_ms_args(gauss, obs, 1:5, parents),
       msd = entry_ms_args(disc, codes, 1:5, parents),
       bm = entry_bm_args(gauss, list(obs, obs), list(1:5, 1:5), list(parents, parents)),
       bmd = entry_bm_args(disc, list(codes), list(1:5), list(parents)))
}

# The arguments with K = 16 uniform states and a covariance argument for D x D x 16 values given
# as numeric(0): with D = 2^30 the value count D * D * 16 = 2^64 wraps to 0 in 64-bit arithmetic.
entry_overflowing_sizes <- function(a, D_position) {
  K <- 16L
  tables <- entry_pair_tables(K)
  a$K <- K
  a$C <- K * K
  a$initProb <- matrix(1 / K, K, K)
  a$transMatSeq <- matrix(1 / K, K, K)
  a$transMatDiv <- matrix(1 / K^2, K, K * K)
  a$emission <- matrix(1 / a$M, K, a$M)
  a$mu <- matrix(0, 1, K)
  a$pairMarginalIndex <- tables$pairMarginalIndex
  a$pairPermutation <- tables$pairPermutation
  if (!is.null(a$pairTable)) a$pairTable <- tables$pairTable
  a$sigma <- numeric(0)
  a[[D_position]] <- 2^30
  a
}

entry_bad_cases <- list(
  # name, fixture, change, expected message (a regular expression)
  list("K as text", "ms", function(a) { a$K <- "2"; a }, "argument 9 \\(K\\): must be a single whole number"),
  list("one state", "ms", function(a) { a$K <- 1L; a }, "argument 9 \\(K\\): a model needs at least 2 hidden states"),
  list("C not K * K", "ms", function(a) { a$C <- 3L; a }, "argument 10 \\(C\\): must equal K \\* K"),
  list("unknown mode", "ms", function(a) { a$mode <- "x"; a }, "argument 8 \\(emission mode\\): must start with \"c\""),
  list("mode NA", "ms", function(a) { a$mode <- NA_character_; a }, "argument 8 \\(emission mode\\): must be a non-empty string"),
  list("root distribution as text", "ms", function(a) { a$initProb[] <- "0.5"; a }, "argument 1 \\(root distribution\\): must be a numeric matrix"),
  list("short transition matrix", "ms", function(a) { a$transMatSeq <- c(0.9, 0.1, 0.2); a }, "argument 2 \\(sequential transitions\\): must hold 2 x 2 = 4 values, got 3"),
  list("transposed division matrix", "ms", function(a) { a$transMatDiv <- t(a$transMatDiv); a }, "argument 3 \\(division transitions\\): has dimensions 4 x 2, expected 2 x 4"),
  list("NA transition", "ms", function(a) { a$transMatSeq[1, 2] <- NA; a }, "argument 2 \\(sequential transitions\\): entry \\[1, 2\\] is NA"),
  list("negative probability", "ms", function(a) { a$transMatDiv[2, 3] <- -0.1; a }, "argument 3 \\(division transitions\\): entry \\[2, 3\\] is -0.1"),
  list("infinite mean", "ms", function(a) { a$mu[1, 2] <- Inf; a }, "argument 14 \\(means\\): entry \\[1, 2\\] is Inf"),
  list("covariances for one state", "ms", function(a) { a$sigma <- a$sigma[, , 1, drop = FALSE]; a }, "argument 13 \\(covariances\\): has dimensions 1 x 1 x 1, expected 1 x 1 x 2"),
  list("observations without dim", "ms", function(a) { a$observations <- as.vector(a$observations); a }, "argument 5 \\(observations\\): must be a 1 x 5 matrix with a dim attribute"),
  list("observation Inf", "ms", function(a) { a$observations[3] <- Inf; a }, "argument 5 \\(observations\\): entry \\[1, 3\\] is Inf"),
  list("N too small", "ms", function(a) { a$N <- 4L; a }, "argument 6 \\(node ids\\): must hold 4 values, got 5"),
  list("short parent ids", "ms", function(a) { a$parentIds <- a$parentIds[1:4]; a }, "argument 7 \\(parent ids\\): must hold 5 values, got 4"),
  list("ids as text", "ms", function(a) { a$nodeIds <- as.character(a$nodeIds); a }, "argument 6 \\(node ids\\): must be a numeric vector"),
  list("NA id", "ms", function(a) { a$nodeIds[3] <- NA; a }, "argument 6 \\(node ids\\): element 3 is NA"),
  list("fractional id", "ms", function(a) { a$nodeIds <- c(1, 2, 3.5, 4, 5); a }, "argument 6 \\(node ids\\): element 3 is 3.5, not a whole number"),
  list("id twice", "ms", function(a) { a$nodeIds[5] <- 4L; a }, "argument 6 \\(node ids\\): id 4 appears twice"),
  list("missing root", "ms", function(a) { a$nodeIds <- c(2L, 1L, 3L, 4L, 5L); a }, "argument 6 \\(node ids\\): the root, node 1, must be listed first"),
  list("root with a parent", "ms", function(a) { a$parentIds[1] <- 2L; a }, "argument 7 \\(parent ids\\): the root's parent \\(element 1\\) must be 0 or NA"),
  list("parent after child", "ms", function(a) { a$nodeIds <- c(1L, 2L, 3L, 5L, 4L); a$parentIds <- c(0L, 1L, 2L, 4L, 2L); a }, "argument 7 \\(parent ids\\): node 5 is listed before its parent 4"),
  list("parent with a larger id", "ms", function(a) { a$parentIds <- c(0L, 1L, 5L, 2L, 2L); a }, "argument 7 \\(parent ids\\): node 3 has parent 5; a parent must be a node with a smaller id"),
  list("three children", "ms", function(a) { a$parentIds <- c(0L, 1L, 2L, 2L, 2L); a }, "argument 7 \\(parent ids\\): node 2 has 3 children; a node divides into at most two"),
  list("dividing root", "ms", function(a) { a$parentIds <- c(0L, 1L, 1L, 2L, 2L); a }, "argument 7 \\(parent ids\\): the root \\(node 1\\) has 2 children; it must have exactly one"),
  list("single node", "ms", function(a) { a$nodeIds <- 1L; a$parentIds <- 0L; a$N <- 1L; a$observations <- a$observations[, 1, drop = FALSE]; a }, "argument 6 \\(node ids\\): a single node is no tree: the root needs a child"),
  list("pair permutation not swapping", "ms", function(a) { a$pairPermutation <- 1:4; a }, "argument 16 \\(pair permutation\\): element 2 is 2, expected 3"),
  list("short pair permutation", "ms", function(a) { a$pairPermutation <- a$pairPermutation[1:3]; a }, "argument 16 \\(pair permutation\\): must hold 4 values, got 3"),
  list("pair permutation as text", "ms", function(a) { a$pairPermutation <- as.character(a$pairPermutation); a }, "argument 16 \\(pair permutation\\): must be a numeric vector"),
  list("pair-marginal index out of range", "ms", function(a) { a$pairMarginalIndex[1, 1] <- 5L; a }, "argument 15 \\(pair-marginal index\\): entry \\[1, 1\\] is 5, outside 1..4"),
  list("fractional pair-marginal index", "ms", function(a) { a$pairMarginalIndex <- a$pairMarginalIndex + 0.5; a }, "argument 15 \\(pair-marginal index\\): entry \\[1, 1\\] is 1.5, not a whole number"),
  list("NA in the pair-marginal index", "ms", function(a) { a$pairMarginalIndex[2, 1] <- NA; a }, "argument 15 \\(pair-marginal index\\): entry \\[2, 1\\] is NA"),
  list("asymmetric covariance", "ms", function(a) {
    a$D <- 2L; a$observations <- rbind(a$observations, a$observations)
    a$mu <- rbind(a$mu, a$mu); a$sigma <- array(c(1, 0.5, 0.2, 1, 1, 0, 0, 1), c(2, 2, 2)); a
  }, "argument 13 \\(covariances\\): slice 1 is not symmetric"),
  list("code 0", "msd", function(a) { a$observations[2] <- 0L; a }, "argument 5 \\(observations\\): element 2 is 0, outside 1..3"),
  list("code M + 1", "msd", function(a) { a$observations[4] <- 4L; a }, "argument 5 \\(observations\\): element 4 is 4, outside 1..3"),
  list("discrete without symbols", "msd", function(a) { a$M <- 0L; a }, "argument 17 \\(M\\): must be at least 1"),
  list("NA emission", "msd", function(a) { a$emission[2, 2] <- NA; a }, "argument 4 \\(emission table\\): entry \\[2, 2\\] is NA"),
  list("observations not a list", "bm", function(a) { a$observations <- a$observations[[1]]; a }, "argument 5 \\(observations\\): must be a list with one element per tree"),
  list("T larger than the lists", "bm", function(a) { a$T <- 3L; a }, "argument 5 \\(observations\\): must have 3 elements \\(one per tree\\), got 2"),
  list("tree observations too short", "bm", function(a) { a$observations[[2]] <- a$observations[[2]][, 1:4, drop = FALSE]; a }, "argument 5 \\(observations\\), tree 2: has dimensions 1 x 4, expected 1 x 5"),
  list("NA observation in training", "bm", function(a) { a$observations[[1]][1, 2] <- NA; a }, "argument 5 \\(observations\\), tree 1: entry \\[1, 2\\] is NA"),
  list("parent after child in training", "bm", function(a) { a$parentIds[[2]] <- c(0L, 1L, 4L, 2L, 2L); a }, "argument 7 \\(parent ids\\), tree 2: node 3 has parent 4"),
  list("pair table without dim", "bm", function(a) { a$pairTable <- as.vector(a$pairTable); a }, "argument 11 \\(pair table\\): must be a 4 x 2 matrix with a dim attribute"),
  list("NA in the pair table", "bm", function(a) { a$pairTable[3, 2] <- NA; a }, "argument 11 \\(pair table\\): entry \\[3, 2\\] is NA"),
  list("pair table in another order", "bm", function(a) { a$pairTable <- a$pairTable[c(1, 3, 2, 4), ]; a }, "argument 11 \\(pair table\\): row 2 is \\(2, 1\\), expected \\(1, 2\\)"),
  list("no usable tree", "bm", function(a) { a$parentIds <- list(c(0L, 1L, 1L, 2L, 2L), c(0L, 1L, 2L, 2L, 2L)); a }, "RWrapperBM: no tree can be used for training"),
  list("code M + 1 in training", "bmd", function(a) { a$observations[[1]][5] <- 4L; a }, "argument 5 \\(observations\\), tree 1: element 5 is 4, outside 1..3"),
  list("covariance sizes beyond any vector", "ms", function(a) entry_overflowing_sizes(a, 12), "argument 13 \\(covariances\\): sizes 1073741824 x 1073741824 x 16 ask for more values than an R vector holds"),
  list("covariance sizes beyond any vector, discrete decoding", "msd", function(a) entry_overflowing_sizes(a, 12), "argument 13 \\(covariances\\): sizes 1073741824 x 1073741824 x 16 ask"),
  list("covariance sizes beyond any vector in training", "bmd", function(a) entry_overflowing_sizes(a, 15), "argument 17 \\(covariances\\): sizes 1073741824 x 1073741824 x 16 ask")
)

test_that("bad arguments are R errors that name the argument, and the session goes on", {
  fixtures <- entry_error_fixtures()
  for (case in entry_bad_cases) {
    args <- case[[3]](fixtures[[case[[2]]]])
    entry <- switch(case[[2]], ms = , msd = "RWrapperMS", "RWrapperBM")
    expect_error(entry_train_or_call(entry, args), case[[4]], info = case[[1]])
  }
  # Training refuses the same bad arguments in the posterior entry point, whose name it reports.
  bad <- fixtures$bm
  bad$observations[[1]][1, 2] <- NaN
  expect_error(entry_call("RWrapperPosterior", bad), "^RWrapperPosterior: argument 5")
  # Every fixture is still good, and the session still computes.
  expect_length(entry_call("RWrapperMS", fixtures$ms)$maxPath, 20)
  expect_length(entry_call("RWrapperMS", fixtures$msd)$maxPath, 20)
})

test_that("trees that training skips are accepted in training but refused in decoding", {
  fixtures <- entry_error_fixtures()
  args <- fixtures$bm
  args$parentIds[[2]] <- c(0L, 1L, 2L, 2L, 2L)
  res <- entry_train(args)
  expect_true(all(is.finite(res$loglik)))
  post <- entry_call("RWrapperPosterior", args)
  expect_null(post$posterior[[2]])
})

test_that("numeric failures reach R with their exact texts", {
  fixtures <- entry_error_fixtures()
  singular <- fixtures$ms
  singular$sigma[, , 2] <- 0
  expect_identical(tryCatch(entry_call("RWrapperMS", singular), error = conditionMessage),
                   "Error in LU-Decomposition of covariance matrix.\n")
  tiny <- fixtures$ms
  tiny$sigma[, , 1] <- 1e-45
  tiny$mu[1, 1] <- tiny$observations[1, 1]
  expect_identical(tryCatch(entry_call("RWrapperMS", tiny), error = conditionMessage),
                   "Ill-conditioned covariance matrix!\n")
  # Training and the posterior entry point report it from their first E-step.
  singular <- fixtures$bm
  singular$sigma[, , 1] <- 0
  for (entry in c("RWrapperBM", "RWrapperPosterior")) {
    expect_identical(tryCatch(entry_train_or_call(entry, singular), error = conditionMessage),
                     "Error in LU-Decomposition of covariance matrix.\n")
  }
  expect_length(entry_call("RWrapperMS", fixtures$ms)$maxPath, 20)
})

# Runs f() with R's vector heap full but for `spare` MB, and restores the limit afterwards.
entry_with_full_memory <- function(f, spare) {
  on.exit(mem.maxVSize(Inf))
  free <- mem.maxVSize(gc()[2, 4]) - gc()[2, 2]
  filler <- raw(max(0, (free - spare) * 2^20))
  tryCatch(f(), error = conditionMessage)
}

test_that("R errors inside the call, from allocations or the console, reach R and leave it sound", {
  skip_if_not(exists("mem.maxVSize", baseenv()))
  fixtures <- entry_error_fixtures()
  # The result of decoding a chain of 50000 nodes needs 1.6 MB.
  n <- 50000
  set.seed(43)
  chain <- entry_ms_args(entry_model(2, D = 0, M = 3), sample.int(3, n, replace = TRUE),
                         seq_len(n) + 0L, c(0L, seq_len(n - 1)))
  expected <- entry_call("RWrapperMS", chain)
  failed <- entry_with_full_memory(function() entry_call("RWrapperMS", chain), spare = 0.5)
  expect_type(failed, "character")
  expect_identical(entry_call("RWrapperMS", chain), expected)

  # Training writes its progress text into a sink whose first write needs 4.8 MB of R memory;
  # the error raised there comes back through the native frames.
  expected <- entry_train(fixtures$bmd)
  con <- rawConnection(raw(2^22), "a")
  sink(con)
  failed <- entry_with_full_memory(function() entry_call("RWrapperBM", fixtures$bmd), spare = 2)
  sink()
  close(con)
  expect_type(failed, "character")
  expect_identical(entry_train(fixtures$bmd), expected)
})
