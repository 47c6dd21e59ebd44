# Records the three native entry points on a seeded corpus of calls, for
# tests/testthat/test-entry-fixture.R to replay: every case keeps the exact argument list, the
# full result (or the error message), and the text the call printed to the console.
#
# Run from the package root with the quillon to record from installed in R_LIBS, e.g.
#   make install BUILD=/tmp/rec && R_LIBS=/tmp/rec/Rlib Rscript tools/make_entry_fixture.R
# The output path defaults to tests/testthat/fixtures/entry_fixture.rds.
#
# The corpus: Gaussian ("c") models with K = 2..4 states and D = 1..3 components, discrete
# ("d") ones with M = 2..5 symbols; models with uniform transition and division rows, and fully
# tied ones (identical means and covariances, or identical emission rows, so that decoding
# ties); trees of 3 to 1,500 nodes, shallow bushy ones, deep ones, cell-cycle-like ones and pure
# chains, numbered depth-first (preorder), breadth-first or in growth order, rows in id order;
# training forests of 1 to 6 trees, some mixed with trees that training skips (a single node, a
# root that divides, a node with three children); decoding of those shapes, which it refuses.

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) > 0L) args[1] else file.path("tests", "testthat", "fixtures",
                                                     "entry_fixture.rds")
invisible(loadNamespace("quillon"))
message("recording with quillon ", utils::packageVersion("quillon"), " from ",
        find.package("quillon"))

RNGkind("Mersenne-Twister", "Inversion", "Rejection")

# ---- trees ---------------------------------------------------------------------------------

# Children lists (in order: the first child gets the smaller id) of a grown tree of n nodes.
# shape: "chain" (no division), "bushy" (most nodes divide), "deep" (long chains off the newest
# leaf, few divisions), "cycles" (grown frame by frame: a cell lives 3 to 8 nodes, then
# divides). root_kids = 2 makes a root that divides at once.
grow_tree <- function(n, shape, root_kids = 1L) {
  kids <- rep(list(integer(0)), n)
  life <- integer(n)  # "cycles": nodes left in the cell after this one
  life[1] <- sample(2:7, 1)
  for (u in seq_len(n)[-1]) {
    counts <- lengths(kids[seq_len(u - 1)])
    leaves <- which(counts == 0L)
    halves <- which(counts == 1L & seq_len(u - 1) != 1L)
    if (u == 2L || (u == 3L && root_kids == 2L)) {
      p <- 1L
    } else if (shape == "chain") {
      p <- u - 1L
    } else if (shape == "bushy") {
      divide <- length(halves) > 0L && (stats::runif(1) < 0.9 || length(leaves) == 0L)
      p <- if (divide) halves[sample.int(length(halves), 1)] else
        leaves[sample.int(length(leaves), 1)]
    } else if (shape == "deep") {
      p <- if (length(halves) > 0L && stats::runif(1) < 0.04) {
        halves[sample.int(length(halves), 1)]
      } else {
        max(leaves)
      }
    } else if (shape == "cycles") {
      # A dividing cell gets its second daughter at once; otherwise the oldest leaf grows.
      dividing <- halves[life[halves] == 0L]
      p <- if (length(dividing) > 0L) dividing[1] else min(leaves)
    } else {
      stop("unknown shape ", shape)
    }
    kids[[p]] <- c(kids[[p]], u)
    life[u] <- if (life[p] == 0L) sample(2:7, 1) else life[p] - 1L
  }
  kids
}

# Renumbers a tree given by children lists: "preorder" (depth-first, first child first),
# "bfs" (level by level) or "growth" (as grown). Returns the parents by new id (root 0).
number_tree <- function(kids, order) {
  n <- length(kids)
  visit <- switch(order,
    growth = seq_len(n),
    bfs = {
      queue <- 1L
      at <- 1L
      while (at <= length(queue)) {
        queue <- c(queue, kids[[queue[at]]])
        at <- at + 1L
      }
      queue
    },
    preorder = {
      stack <- 1L
      seen <- integer(0)
      while (length(stack) > 0L) {
        v <- stack[length(stack)]
        stack <- stack[-length(stack)]
        seen <- c(seen, v)
        stack <- c(stack, rev(kids[[v]]))
      }
      seen
    })
  new_id <- integer(n)
  new_id[visit] <- seq_len(n)
  parents <- integer(n)
  for (v in seq_len(n)) parents[new_id[kids[[v]]]] <- new_id[v]
  parents
}

make_tree <- function(n, shape, order, root_kids = 1L) {
  number_tree(grow_tree(n, shape, root_kids), order)
}

# A usable tree with one extra leaf under a dividing node, listed last.
three_children <- function(n, order) {
  parents <- make_tree(n, "bushy", order)
  divides <- which(tabulate(parents, nbins = n) == 2L)
  c(parents, divides[sample.int(length(divides), 1)])
}

# The shapes training skips and decoding refuses.
skipped_tree <- function(kind, n = 0L) {
  switch(kind,
    single = 0L,
    root_divides = if (n <= 3L) c(0L, 1L, 1L) else make_tree(n, "bushy", "bfs", root_kids = 2L),
    three = if (n <= 5L) c(0L, 1L, 2L, 2L, 2L) else three_children(n, "preorder"))
}

# ---- models and data -----------------------------------------------------------------------

random_rows <- function(r, c) {
  x <- matrix(stats::runif(r * c, 0.1, 1), r, c)
  x / rowSums(x)
}

# A model with K states, Gaussian (D components) or discrete (M symbols). ties: "none";
# "rows", uniform transition and division rows; "all", in addition a uniform root and identical
# means and covariances (or emission rows), so that every state fits every node equally well.
make_model <- function(K, D = 0L, M = 0L, ties = "none") {
  sigma <- array(0, c(D, D, K))
  for (s in seq_len(K)) {
    a <- matrix(stats::rnorm(D * D, sd = 0.6), D, D)
    sigma[, , s] <- crossprod(a) + diag(0.5, D)
  }
  model <- list(K = K, D = D, M = M, init = random_rows(1, K)[1, ], seq = random_rows(K, K),
                div = random_rows(K, K * K), mu = matrix(stats::rnorm(D * K, sd = 3), D, K),
                sigma = sigma, emission = if (M > 0) random_rows(K, M) else matrix(0, K, 0))
  if (ties != "none") {
    model$seq[] <- 1 / K
    model$div[] <- 1 / K^2
  }
  if (ties == "all") {
    model$init[] <- 1 / K
    model$mu[] <- model$mu[, 1]
    for (s in seq_len(K)) model$sigma[, , s] <- model$sigma[, , 1]
    if (M > 0) model$emission[] <- rep(model$emission[1, ], each = K)
  }
  model
}

# Hidden states along the tree (parents by id), then observations: D x n Gaussian draws, or
# symbol codes (integers from 1 to `top`, by default M).
simulate <- function(model, parents, top = model$M) {
  K <- model$K
  n <- length(parents)
  states <- integer(n)
  states[1] <- sample.int(K, 1, prob = model$init)
  kids <- split(seq_len(n)[-1], parents[-1])
  for (p in as.integer(names(kids))) {
    k <- kids[[as.character(p)]]
    if (length(k) == 2L) {
      pair <- sample.int(K * K, 1, prob = model$div[states[p], ]) - 1L
      states[k] <- c(pair %/% K, pair %% K) + 1L
    } else {
      for (u in k) states[u] <- sample.int(K, 1, prob = model$seq[states[p], ])
    }
  }
  if (model$M > 0) {
    em <- model$emission[, seq_len(top), drop = FALSE]
    return(vapply(states, function(s) sample.int(top, 1, prob = em[s, ]), integer(1)))
  }
  D <- model$D
  obs <- matrix(0, D, n)
  for (s in seq_len(K)) {
    at <- which(states == s)
    if (length(at) == 0L) next
    noise <- t(chol(matrix(model$sigma[, , s], D, D))) %*% matrix(stats::rnorm(D * length(at)), D)
    obs[, at] <- model$mu[, s] + noise
  }
  obs
}

pair_tables <- function(K) {
  pairs <- seq_len(K * K)
  first <- (pairs - 1L) %/% K + 1L
  second <- (pairs - 1L) %% K + 1L
  list(pairMarginalIndex = matrix(pairs, K, K, byrow = TRUE),
       pairPermutation = as.integer((second - 1L) * K + first),
       pairTable = cbind(first, second))
}

# The native forms of the model; `variant` may ask for root-distribution rows 2..K that differ
# from row 1 ("init_rows") or for the pair indices of each row shuffled ("shuffled_pairs").
native_forms <- function(model, variant) {
  K <- model$K
  tables <- pair_tables(K)
  init <- matrix(model$init, K, K, byrow = TRUE)
  if ("init_rows" %in% variant) init[-1, ] <- random_rows(K - 1, K)
  if ("shuffled_pairs" %in% variant) {
    tables$pairMarginalIndex <- t(apply(tables$pairMarginalIndex, 1, function(r) r[sample.int(K)]))
  }
  list(init = init, tables = tables, continuous = model$M == 0)
}

ids_of <- function(parents, variant) {
  if ("double_ids" %in% variant) as.numeric(seq_along(parents)) else seq_along(parents)
}

parents_of <- function(parents, variant) {
  if ("double_ids" %in% variant) as.numeric(parents) else parents
}

ms_args <- function(model, obs, parents, variant = character(0)) {
  f <- native_forms(model, variant)
  list(initProb = f$init, transMatSeq = model$seq, transMatDiv = model$div,
       emission = model$emission, observations = obs, nodeIds = ids_of(parents, variant),
       parentIds = parents_of(parents, variant), mode = if (f$continuous) "c" else "d",
       K = as.integer(model$K), C = as.integer(model$K^2), N = length(parents),
       D = if (f$continuous) as.integer(model$D) else 0L,
       sigma = if (f$continuous) model$sigma else numeric(0), mu = model$mu,
       pairMarginalIndex = f$tables$pairMarginalIndex,
       pairPermutation = f$tables$pairPermutation, M = as.integer(model$M))
}

bm_args <- function(model, obs, parents, variant = character(0), mode = NULL) {
  f <- native_forms(model, variant)
  if (is.null(mode)) mode <- if (f$continuous) "c" else "d"
  list(initProb = f$init, transMatSeq = model$seq, transMatDiv = model$div,
       emission = model$emission, observations = obs,
       nodeIds = lapply(parents, ids_of, variant = variant),
       parentIds = lapply(parents, parents_of, variant = variant),
       pairMarginalIndex = f$tables$pairMarginalIndex,
       pairPermutation = f$tables$pairPermutation, mode = mode,
       pairTable = f$tables$pairTable, K = as.integer(model$K), C = as.integer(model$K^2),
       T = length(parents), D = if (f$continuous) as.integer(model$D) else 0L,
       M = as.integer(model$M), sigma = if (f$continuous) model$sigma else numeric(0),
       mu = model$mu)
}

# ---- recording -----------------------------------------------------------------------------

source(file.path("tests", "testthat", "helper-entry-call.R"))

cases <- list(RWrapperBM = list(), RWrapperMS = list(), RWrapperPosterior = list())

add_case <- function(entry, label, args) {
  rec <- replay_entry_call(entry, args)
  case <- c(list(label = label, args = args), rec)
  cases[[entry]][[length(cases[[entry]]) + 1L]] <<- case
  status <- if (is.null(rec$error)) "ok" else paste("error:", trimws(rec$error))
  message(sprintf("%-17s %2d  %-70s %s", entry, length(cases[[entry]]), label, status))
}

# Decoding cases, one tree each: K, D, M, ties, size, shape, numbering, variants.
ms_table <- list(
  list(K = 2, D = 1, n = 3, shape = "chain", order = "preorder"),
  list(K = 2, D = 1, n = 4, shape = "bushy", order = "bfs"),
  list(K = 2, D = 1, n = 12, shape = "bushy", order = "preorder"),
  list(K = 3, D = 2, n = 40, shape = "bushy", order = "bfs"),
  list(K = 3, D = 2, n = 40, shape = "bushy", order = "preorder"),
  list(K = 4, D = 3, n = 60, shape = "deep", order = "preorder"),
  list(K = 3, D = 1, n = 200, shape = "chain", order = "bfs"),
  list(K = 2, D = 2, n = 90, shape = "cycles", order = "bfs"),
  list(K = 4, D = 1, n = 75, shape = "cycles", order = "preorder"),
  list(K = 3, D = 2, n = 45, shape = "bushy", order = "growth"),
  list(K = 2, D = 2, n = 30, shape = "bushy", order = "bfs", ties = "all"),
  list(K = 3, D = 1, n = 50, shape = "deep", order = "preorder", ties = "all"),
  list(K = 4, D = 2, n = 20, shape = "chain", order = "preorder", ties = "all"),
  list(K = 3, D = 3, n = 35, shape = "bushy", order = "preorder", ties = "rows"),
  list(K = 2, D = 3, n = 25, shape = "bushy", order = "bfs", variant = "na_obs"),
  list(K = 3, D = 2, n = 15, shape = "bushy", order = "preorder",
       variant = c("double_ids", "init_rows", "shuffled_pairs")),
  list(K = 2, M = 2, n = 10, shape = "chain", order = "preorder"),
  list(K = 3, M = 3, n = 50, shape = "bushy", order = "preorder"),
  list(K = 4, M = 5, n = 80, shape = "deep", order = "bfs"),
  list(K = 3, M = 4, n = 60, shape = "cycles", order = "bfs"),
  list(K = 2, M = 4, n = 20, shape = "bushy", order = "bfs", ties = "all"),
  list(K = 4, M = 3, n = 28, shape = "bushy", order = "preorder", ties = "all"),
  list(K = 3, M = 5, n = 35, shape = "bushy", order = "preorder", ties = "rows"),
  list(K = 2, M = 3, n = 18, shape = "deep", order = "growth",
       variant = c("double_ids", "double_codes", "init_rows", "shuffled_pairs")),
  list(K = 3, D = 2, n = 1500, shape = "bushy", order = "preorder"),
  list(K = 2, D = 1, n = 1500, shape = "deep", order = "bfs"),
  list(K = 4, D = 3, n = 1200, shape = "cycles", order = "preorder"),
  list(K = 4, M = 5, n = 1500, shape = "bushy", order = "bfs"),
  list(K = 3, M = 2, n = 1500, shape = "chain", order = "preorder", ties = "rows"),
  list(K = 2, D = 2, n = 1500, shape = "cycles", order = "bfs", ties = "all")
)

describe <- function(row, what) {
  ties <- if (is.null(row$ties)) "" else paste0(", ties ", row$ties)
  variant <- if (is.null(row$variant)) "" else paste0(", ", paste(row$variant, collapse = "+"))
  model <- if (is.null(row$M)) sprintf("c K=%d D=%d", row$K, row$D) else
    sprintf("d K=%d M=%d", row$K, row$M)
  paste0(model, ties, variant, ": ", what)
}

case_model <- function(row) {
  make_model(row$K, D = if (is.null(row$D)) 0L else row$D,
             M = if (is.null(row$M)) 0L else row$M,
             ties = if (is.null(row$ties)) "none" else row$ties)
}

# Every case draws from a seed of its own, so that editing one leaves the others as they are.
for (i in seq_along(ms_table)) {
  row <- ms_table[[i]]
  set.seed(1000 + i)
  model <- case_model(row)
  parents <- make_tree(row$n, row$shape, row$order)
  obs <- simulate(model, parents)
  if ("na_obs" %in% row$variant) {
    # NA in a component leaves it and the following ones out of the node's density.
    obs[cbind(sample.int(model$D, 8, replace = TRUE), sample.int(row$n, 8))] <- NA
  }
  if ("double_codes" %in% row$variant) obs <- as.numeric(obs)
  add_case("RWrapperMS", describe(row, sprintf("%s %s tree of %d nodes", row$shape,
                                                row$order, row$n)),
           ms_args(model, obs, parents, row$variant))
}

# Decoding refuses the shapes training skips.
refused <- c(single = "a single node", root_divides = "a dividing root",
             three = "a node with three children")
for (kind in names(refused)) {
  for (row in list(list(K = 2, D = 1), list(K = 3, M = 3))) {
    set.seed(2000 + length(cases$RWrapperMS))
    model <- case_model(row)
    for (n in if (kind == "single") 1L else c(3L, 40L)) {
      parents <- skipped_tree(kind, n)
      add_case("RWrapperMS", describe(row, sprintf("refused, %s (%d node%s)", refused[[kind]],
                                                    length(parents),
                                                    if (length(parents) == 1L) "" else "s")),
               ms_args(model, simulate(model, parents), parents))
    }
  }
}

# Training forests: the model to generate the data, the starting model, and the trees as
# list(n, shape, order) or list(skip = kind, n). A seed of its own (`seed`) keeps a case away
# from starts where a state's covariance collapses.
forest_table <- list(
  list(K = 2, D = 1, trees = list(list(3, "chain", "preorder"))),
  list(K = 2, D = 1, trees = list(list(5, "bushy", "bfs"), list(4, "chain", "preorder"))),
  list(K = 2, D = 2, trees = list(list(12, "bushy", "preorder"), list(40, "bushy", "bfs"),
                                  list(25, "deep", "preorder"))),
  list(K = 3, D = 1, trees = list(list(60, "bushy", "preorder"), list(60, "bushy", "bfs"))),
  list(K = 3, D = 2, trees = list(list(80, "cycles", "bfs"), list(50, "deep", "preorder"),
                                  list(70, "bushy", "growth"), list(30, "chain", "bfs"))),
  list(K = 3, D = 3, trees = list(list(150, "cycles", "preorder"),
                                  list(120, "bushy", "bfs"))),
  list(K = 4, D = 2, seed = 3107, trees = lapply(1:6, function(i) {
    list(40 + 10 * i, c("bushy", "deep", "cycles")[(i - 1) %% 3 + 1],
         c("preorder", "bfs")[(i - 1) %% 2 + 1])
  })),
  list(K = 4, D = 3, trees = list(list(700, "cycles", "bfs"), list(500, "bushy", "preorder"))),
  list(K = 2, D = 1, ties = "all", trees = list(list(30, "bushy", "preorder"),
                                                list(20, "deep", "bfs"))),
  list(K = 3, D = 2, ties = "all", trees = list(list(45, "cycles", "bfs"))),
  list(K = 3, D = 2, ties = "rows", trees = list(list(50, "bushy", "bfs"),
                                                 list(40, "cycles", "preorder"),
                                                 list(30, "deep", "bfs"))),
  list(K = 2, D = 2, trees = list(list(30, "chain", "preorder"), list(25, "chain", "bfs"),
                                  list(40, "chain", "growth"))),
  list(K = 2, D = 1, variant = c("double_ids", "init_rows", "shuffled_pairs"),
       trees = list(list(20, "bushy", "preorder"), list(15, "cycles", "bfs"))),
  list(K = 2, D = 1, trees = list(list(skip = "single"), list(20, "bushy", "preorder"),
                                  list(skip = "root_divides", n = 3),
                                  list(skip = "three", n = 5), list(15, "deep", "bfs"))),
  list(K = 3, D = 2, trees = list(list(120, "cycles", "bfs"), list(skip = "three", n = 30),
                                  list(skip = "root_divides", n = 25), list(skip = "single"),
                                  list(100, "bushy", "preorder"), list(3, "chain", "bfs"))),
  list(K = 3, D = 2, trees = list(list(1500, "bushy", "preorder"))),
  list(K = 2, D = 1, ties = "rows", trees = list(list(1500, "cycles", "bfs"),
                                                 list(400, "deep", "preorder"))),
  list(K = 2, M = 2, trees = list(list(3, "chain", "bfs"))),
  list(K = 2, M = 3, trees = list(list(30, "bushy", "preorder"), list(30, "deep", "bfs"))),
  list(K = 3, M = 4, top = 3, trees = list(list(50, "cycles", "preorder"),
                                           list(40, "bushy", "bfs"),
                                           list(20, "chain", "preorder"))),
  list(K = 4, M = 5, trees = lapply(1:5, function(i) {
    list(30 + 15 * i, c("cycles", "bushy", "deep")[(i - 1) %% 3 + 1],
         c("bfs", "preorder")[(i - 1) %% 2 + 1])
  })),
  list(K = 2, M = 3, ties = "all", trees = list(list(25, "bushy", "bfs"),
                                                list(25, "cycles", "preorder"))),
  list(K = 3, M = 4, ties = "rows", trees = list(list(60, "bushy", "preorder"))),
  list(K = 2, M = 3, mode = "x", trees = list(list(20, "bushy", "bfs"),
                                              list(20, "deep", "preorder"))),
  list(K = 3, M = 3, variant = c("double_ids", "double_codes"),
       trees = list(list(25, "bushy", "growth"), list(30, "chain", "preorder"))),
  list(K = 2, M = 3, trees = list(list(skip = "root_divides", n = 3), list(30, "bushy", "bfs"),
                                  list(skip = "single"), list(skip = "three", n = 20))),
  list(K = 2, M = 5, trees = list(list(1500, "deep", "bfs"), list(300, "bushy", "preorder"))),
  list(K = 3, M = 4, trees = list(list(1500, "bushy", "preorder"), list(400, "chain", "bfs"))),
  list(K = 2, D = 1, trees = list(list(skip = "single"), list(skip = "root_divides", n = 3)))
)

forest_label <- function(row, parents) {
  what <- mapply(function(t, p) {
    sprintf("%s %d", if (is.null(t$skip)) paste(t[[2]], t[[3]]) else paste("skipped", t$skip),
            length(p))
  }, row$trees, parents)
  mode <- if (is.null(row$mode)) "" else sprintf(", mode \"%s\"", row$mode)
  describe(row, sprintf("%d tree%s (%s)%s", length(what), if (length(what) == 1L) "" else "s",
                         paste(what, collapse = ", "), mode))
}

for (i in seq_along(forest_table)) {
  row <- forest_table[[i]]
  set.seed(if (is.null(row$seed)) 3000 + i else row$seed)
  truth <- case_model(row)
  start <- case_model(row)
  parents <- lapply(row$trees, function(t) {
    if (!is.null(t$skip)) skipped_tree(t$skip, if (is.null(t$n)) 1L else t$n) else
      make_tree(t[[1]], t[[2]], t[[3]])
  })
  top <- if (is.null(row$top)) truth$M else row$top
  obs <- lapply(parents, function(p) {
    o <- simulate(truth, p, top)
    if ("double_codes" %in% row$variant) as.numeric(o) else o
  })
  args <- bm_args(start, obs, parents, row$variant, row$mode)
  label <- forest_label(row, parents)
  add_case("RWrapperBM", label, args)
  add_case("RWrapperPosterior", label, args)
}

dir.create(dirname(out), recursive = TRUE, showWarnings = FALSE)
# Format version 2 keeps R CMD build from raising the package's R dependency for this file.
saveRDS(list(cases = cases, R = R.version.string), out, compress = "xz", version = 2)
message(sprintf("wrote %s: %s bytes; %s", out, format(file.size(out), big.mark = ","),
                paste(sprintf("%s %d", names(cases), lengths(cases)), collapse = ", ")))
