# quillon_fit, quillon_posterior and quillon_decode on trees in groups: control$groups (G),
# control$shared (the blocks all groups share; all when absent), trees$group (one group 1..G per
# tree) and models list(groups = list(<model list of group 1>, ..., <of group G>)). Groups sharing
# nothing fit as one call per group, groups sharing everything as the call without groups, every
# tree scores and decodes under its group's parameters; malformed groups are refused by path.

group_parents <- c(em_shapes$mixed_forest, em_shapes$chain, em_shapes$nested_divisions,
                   em_shapes$root_divides)
group_of <- c(1L, 2L, 1L, 2L, 2L, 1L, 1L, 2L)

# K = 2, two Gaussian components, some values missing; a start per group.
group_case <- function() {
  obs <- em_hide(em_random_obs(group_parents, D = 2), 0.15, whole = list(c(4, 2)))
  list(trees = c(em_trees(group_parents, obs), list(group = group_of)),
       starts = list(em_start(2, D = 2), em_start(2, D = 2)))
}

# The trees of group g alone.
group_trees <- function(trees, g) {
  keep <- trees$group == g
  list(parent = trees$parent[keep], obs = trees$obs[keep])
}

group_call <- function(entry, first, trees, control) {
  .Call(entry, first, trees, control, PACKAGE = "quillon")
}

test_that("groups sharing nothing fit as one call per group, sharing all as one call", {
  set.seed(401)
  case <- group_case()
  control <- em_control(max_iter = 8L)
  apart <- c(control, list(groups = 2L, shared = character(0)))
  fit <- group_call("quillon_fit", list(list(groups = case$starts)), case$trees, apart)[[1]]
  expect_identical(fit$status, "ok")
  expect_identical(fit$iterations, 8L)
  loglik <- 0
  for (g in 1:2) {
    alone <- group_call("quillon_fit", list(case$starts[[g]]), group_trees(case$trees, g),
                        control)[[1]]
    expect_equal(fit$model$groups[[g]], alone$model, tolerance = 1e-12, label = g)
    expect_equal(fit$tree_loglik[group_of == g], alone$tree_loglik, tolerance = 1e-12)
    loglik <- loglik + alone$loglik
    # The fitted model, read back, scores and decodes each tree as its group's model alone.
    post <- group_call("quillon_posterior", fit$model, case$trees,
                       list(type = "gaussian", groups = 2L))
    own <- em_posterior(fit$model$groups[[g]], group_trees(case$trees, g))
    expect_equal(post$posterior[group_of == g], own$posterior, tolerance = 1e-12)
    expect_equal(post$loglik[group_of == g], own$loglik, tolerance = 1e-12)
    decoded <- group_call("quillon_decode", fit$model, case$trees,
                          list(type = "gaussian", groups = 2L))
    expect_identical(decoded[group_of == g], em_decode(fit$model$groups[[g]],
                                                       group_trees(case$trees, g)))
  }
  expect_equal(fit$loglik, loglik, tolerance = 1e-12)

  pooled <- group_call("quillon_fit", list(case$starts[[1]]), case$trees[c("parent", "obs")],
                       control)[[1]]
  shared <- group_call("quillon_fit", list(list(groups = case$starts[c(1, 1)])), case$trees,
                       c(control, list(groups = 2L)))[[1]]
  expect_identical(shared$model, list(groups = list(pooled$model, pooled$model)))
  expect_identical(shared[-1], pooled[-1])
})

test_that("malformed groups are refused with the path of the element", {
  set.seed(402)
  case <- group_case()
  model <- list(groups = case$starts)
  trees <- case$trees
  control <- c(em_control(), list(groups = 2L, shared = character(0)))
  with_control <- function(...) utils::modifyList(control, list(...))
  interface <- list(type = "gaussian", groups = 2L)
  same_mu <- within(model, groups[[2]]$mu <- groups[[1]]$mu)
  shared_problem <- "must be some of \"init\", \"sequential\", \"division\", \"emission\""
  group_problem <- "group: must hold one group from 1 to 2 per tree"
  same_emission <- within(model, groups[[2]][c("mu", "sigma")] <- groups[[1]][c("mu", "sigma")])
  # entry, arguments, the error's beginning
  cases <- list(
    list("quillon_fit", list(list(model), trees, with_control(groups = 0L)),
         "quillon_fit: control$groups: must be at least 1"),
    list("quillon_posterior", list(model, trees, list(type = "gaussian", groups = 1.5)),
         "quillon_posterior: control$groups: must be a whole number"),
    list("quillon_fit", list(list(model), trees, with_control(shared = "emissions")),
         paste("quillon_fit: control$shared:", shared_problem)),
    list("quillon_fit", list(list(model), trees, with_control(shared = c("init", NA))),
         paste("quillon_fit: control$shared:", shared_problem)),
    list("quillon_fit", list(list(model), trees, with_control(shared = TRUE)),
         paste("quillon_fit: control$shared:", shared_problem)),
    list("quillon_fit", list(list(case$starts[[1]]), trees, control),
         "quillon_fit: starts[[1]]$groups: must be a list of 2 model lists, one per group"),
    list("quillon_fit", list(list(model, list(groups = case$starts[1])), trees, control),
         "quillon_fit: starts[[2]]$groups: must be a list of 2 model lists, one per group"),
    list("quillon_decode", list(list(groups = list(case$starts[[1]], em_start(3, D = 2))), trees,
                                interface),
         "quillon_decode: model$groups[[2]]: has other sizes than the first model"),
    list("quillon_posterior", list(within(model, groups[[2]]$sigma <- NULL), trees, interface),
         "quillon_posterior: model$groups[[2]]$sigma: is missing"),
    list("quillon_fit", list(list(model), trees, with_control(shared = "sequential")),
         paste("quillon_fit: starts[[1]]$groups[[2]]$trans_seq: must equal group 1's, as",
               "\"sequential\" is shared (control$shared)")),
    list("quillon_fit", list(list(model), trees, with_control(shared = "emission")),
         "quillon_fit: starts[[1]]$groups[[2]]$mu: must equal group 1's, as \"emission\""),
    list("quillon_fit", list(list(same_emission, same_mu), trees,
                             with_control(shared = "emission")),
         "quillon_fit: starts[[2]]$groups[[2]]$sigma: must equal group 1's"),
    list("quillon_fit", list(list(model), trees[c("parent", "obs")], control),
         "quillon_fit: trees$group: is missing (control$groups is 2)"),
    list("quillon_posterior", list(model, within(trees, group[3] <- 3L), interface),
         paste0("quillon_posterior: trees$", group_problem)),
    list("quillon_decode", list(model, within(trees, group <- group[-1]), interface),
         paste0("quillon_decode: trees$", group_problem)),
    list("quillon_posterior", list(model, within(trees, group[2] <- NA), interface),
         paste0("quillon_posterior: trees$", group_problem)),
    list("quillon_posterior", list(model, within(trees, group[5] <- 1.5), interface),
         paste0("quillon_posterior: trees$", group_problem)),
    list("quillon_posterior", list(model, within(trees, group <- as.character(group)), interface),
         paste0("quillon_posterior: trees$", group_problem)),
    list("quillon_fit", list(list(model), list(within(trees, group[1] <- 0L)),
                             with_control(trees_per_start = TRUE)),
         paste0("quillon_fit: trees[[1]]$", group_problem)),
    list("quillon_posterior", list(case$starts[[1]], trees, list(type = "gaussian")),
         "quillon_posterior: trees$group: must hold one group from 1 to 1 per tree"))
  for (case in cases) {
    expect_error(do.call(.Call, c(list(case[[1]]), case[[2]], list(PACKAGE = "quillon"))),
                 case[[3]], fixed = TRUE)
  }
})
