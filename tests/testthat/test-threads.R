# Trees run on several threads; no result may depend on how many.

test_that("hmt_threads reads, sets, caps at the cores and refuses what is not a thread count", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  cores <- .Call("quillon_cores", PACKAGE = "quillon")
  two <- min(2L, cores)
  expect_true(is.integer(old) && old >= 1L && old <= cores)
  expect_identical(hmt_threads(two), two)
  expect_identical(hmt_threads(), two)
  for (bad in list(0, -1, 1.5, NA, "2", c(1, 2), Inf, NaN, TRUE)) {
    expect_error(hmt_threads(bad), "'n' must be a single whole number", info = deparse(bad))
  }
  expect_identical(hmt_threads(), two)
  # More threads than cores: capped, and said so; the count is not changed on the way.
  for (many in c(cores + 1, 1e5, 1e9, 1e12)) {
    expect_warning(n <- hmt_threads(many), class = "quillon_threads_capped")
    expect_identical(n, cores)
    expect_identical(hmt_threads(), cores)
  }
  expect_warning(hmt_threads(1e5), "hmt_threads\\(n\\) asks for 100,000 threads, but this process may use")
  withr::with_envvar(c(OMP_THREAD_LIMIT = "1"), {
    expect_warning(expect_identical(hmt_threads(two + 1), 1L), class = "quillon_threads_capped")
  })
  # The native call caps too, so no call can start more threads than there are cores.
  expect_identical(.Call("quillon_threads", 100000L, PACKAGE = "quillon"), cores)
})

test_that("the recorded training and posterior calls give the same bits on several threads", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  # R CMD check asks packages to use at most two cores.
  hmt_threads(min(if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) 2 else 4,
                  quillon:::thread_limit()))
  for (entry in c("RWrapperBM", "RWrapperPosterior")) {
    cases <- entry_fixture$cases[[entry]]
    for (i in seq_along(cases)) {
      got <- replay_entry_call(entry, cases[[i]]$args)
      info <- sprintf("%s case %d: %s", entry, i, cases[[i]]$label)
      expect_identical(got$result, cases[[i]]$result, info = info)
      expect_identical(got$output, cases[[i]]$output, info = info)
    }
  }
})

test_that("a fit on many trees is the same at one thread and at several", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  cells <- read.csv(system.file("extdata", "lineage_example.csv", package = "quillon"))
  fits <- lapply(c(1, 2), function(n) {
    hmt_threads(n)
    hmt_fit(cells, K = 3, seed = 1)
  })
  expect_identical(fits[[1]]$model, fits[[2]]$model)
  expect_identical(logLik(fits[[1]]), logLik(fits[[2]]))
})

test_that("large trees decoded in pieces on several threads get the states of one thread", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  set.seed(3)
  # A tree of 12,282 nodes: 2,047 cells of 6 frames each, dividing for ten generations.
  one_tree <- function(id) {
    cell <- rep(seq_len(2047L), each = 6L)
    frame <- rep(seq_len(6L), 2047L)
    node <- (cell - 1L) * 6L + frame
    mother_end <- (cell %/% 2L - 1L) * 6L + 6L
    parent <- ifelse(frame > 1L, node - 1L, ifelse(cell == 1L, NA, mother_end))
    data.frame(tree = id, node = node, parent = parent, x = rnorm(length(node), cell %% 3L))
  }
  numbered <- rbind(one_tree(1), one_tree(2))
  numbered <- numbered[sample(nrow(numbered)), ]
  named <- transform(numbered, node = paste0("c", node),
                     parent = ifelse(is.na(parent), NA, paste0("c", parent)))
  # A single tree is cut into pieces too.
  for (cells in list(numbered, named, numbered[numbered$tree == 1, ])) {
    fit <- suppressWarnings(hmt_fit(cells, K = 2, measurements = "x", seed = 1,
                                    control = hmt_control(max_iter = 3)))
    hmt_threads(1)
    one <- hmt_decode(fit)
    hmt_threads(min(4, quillon:::thread_limit()))
    expect_identical(hmt_decode(fit), one)
    expect_identical(one$node, cells$node)
  }
})

test_that("the default thread count follows the option, the cores, OMP_THREAD_LIMIT and R CMD check", {
  withr::local_options(quillon.threads = NULL)
  withr::local_envvar(c(OMP_THREAD_LIMIT = NA, "_R_CHECK_LIMIT_CORES_" = NA))
  cores <- .Call("quillon_cores", PACKAGE = "quillon")
  expect_identical(quillon:::default_threads(), max(1L, cores %/% 2L))
  options(quillon.threads = 1)
  expect_identical(quillon:::default_threads(), 1L)
  options(quillon.threads = cores)
  expect_identical(quillon:::default_threads(), cores)
  options(quillon.threads = 1e5)
  expect_warning(n <- quillon:::default_threads(), "option 'quillon.threads' asks for 100,000",
                 class = "quillon_threads_capped")
  expect_identical(n, cores)
  Sys.setenv(OMP_THREAD_LIMIT = "1")
  expect_warning(expect_identical(quillon:::default_threads(), 1L), class = "quillon_threads_capped")
  options(quillon.threads = NULL)
  expect_identical(quillon:::default_threads(), 1L)
  Sys.unsetenv("OMP_THREAD_LIMIT")
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  expect_identical(quillon:::default_threads(), min(2L, max(1L, cores %/% 2L)))
  options(quillon.threads = "many")
  expect_warning(quillon:::default_threads(), "option 'quillon.threads'")
})

test_that("trees read on several threads: the first problem in tree order, and the same results", {
  old <- hmt_threads()
  on.exit(hmt_threads(old))
  set.seed(43)
  forest <- function(model, values) {
    n <- c(5L, 9L, 7L, 6L)
    # Chains whose last node is the second daughter of the one before its sister.
    parents <- lapply(n, function(m) c(0L, seq_len(m - 2L), m - 2L))
    entry_bm_args(model, lapply(n, values), lapply(n, function(m) seq_len(m) + 0L), parents)
  }
  gauss <- forest(entry_model(2, D = 2), function(m) matrix(rnorm(2 * m), 2, m))
  disc <- forest(entry_model(3, D = 0, M = 3), function(m) sample.int(3L, m, TRUE))
  cases <- list(
    # name, fixture, change, the tree and argument the error must name
    list("a value in tree 1 before a shape in tree 3", gauss,
         function(a) { a$observations[[1]][2, 4] <- NA; a$nodeIds[[3]] <- a$nodeIds[[3]][-1]; a },
         "argument 5 \\(observations\\), tree 1: entry \\[2, 4\\] is NA"),
    list("a shape in tree 2 before a value in tree 4", gauss,
         function(a) { a$observations[[2]] <- t(a$observations[[2]]); a$parentIds[[4]][5] <- 9L; a },
         "argument 5 \\(observations\\), tree 2: has dimensions 9 x 2"),
    list("a parent in tree 3 only", gauss,
         function(a) { a$parentIds[[3]][6] <- 6L; a }, "argument 7 \\(parent ids\\), tree 3: node 6 has parent 6"),
    list("an id in tree 4 only", gauss,
         function(a) { a$nodeIds[[4]][3] <- 2.5; a }, "argument 6 \\(node ids\\), tree 4: element 3 is 2.5"),
    list("a code in tree 2 before a fraction in tree 4", disc,
         function(a) { a$observations[[2]][7] <- 4L; a$observations[[4]] <- a$observations[[4]] + 0.5; a },
         "argument 5 \\(observations\\), tree 2: element 7 is 4, outside 1..3")
  )
  for (case in cases) {
    args <- case[[3]](case[[2]])
    messages <- vapply(1:2, function(n) {
      hmt_threads(n)
      tryCatch({ entry_call("RWrapperPosterior", args); "no error" }, error = conditionMessage)
    }, "")
    expect_match(messages[1], case[[4]], info = case[[1]])
    expect_identical(messages[2], messages[1], info = case[[1]])
  }
  # A deferred (ALTREP) vector sends the whole forest through the checks on R's thread; the
  # results are those of the same values held in memory, at any thread count.
  deferred <- gauss
  deferred$nodeIds[[2]] <- seq_len(9L)
  results <- lapply(1:2, function(n) {
    hmt_threads(n)
    list(entry_call("RWrapperPosterior", gauss), entry_call("RWrapperPosterior", deferred))
  })
  expect_identical(results[[1]][[1]], results[[1]][[2]])
  expect_identical(results[[2]][[1]], results[[1]][[1]])
  expect_identical(results[[2]][[2]], results[[1]][[1]])
})

test_that("a forest of many small trees needs memory in proportion to its nodes", {
  skip_on_os(c("windows", "mac", "solaris"))
  status_kb <- function() {
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
  }
  set.seed(44)
  trees <- 20000L
  args <- entry_bm_args(entry_model(2, D = 1),
                        replicate(trees, matrix(rnorm(5), 1, 5), simplify = FALSE),
                        replicate(trees, 1:5 + 0L, simplify = FALSE),
                        replicate(trees, c(0L, 1L, 2L, 2L, 3L), simplify = FALSE))
  gc()
  reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE,
                    warning = function(w) FALSE)
  skip_if_not(reset, "the peak resident size cannot be reset here")
  before <- status_kb()
  post <- entry_call("RWrapperPosterior", args)
  # 100,000 nodes: a few MB of results and buffers; a fixed cost per tree of kilobytes would show.
  expect_lt((status_kb() - before) / 1024, 100)
  expect_length(post$posterior, trees)
})
