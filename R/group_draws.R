# Draws on the trees of a fit to groups: every tree's states and measurements from its group's
# model. The uniforms are drawn in the order of simulate_states() over the whole forest, each
# node reading the rows of its group's tables, so a model whose groups share every block gives
# the draws of the pooled model.

# What group_draws() needs, worked out once: the groups' tables stacked (the rows of group g
# after those of the groups before it), the forest's steps, the group of every node, and the
# emission draws (one for all nodes when the groups share their emission, else one per group).
# `parent` as for simulation_plan(), `group` the group number of every node.
group_simulation_plan <- function(model, parent, group, shared) {
  lead <- lead_model(model)
  K <- lead$K
  stack <- function(field) do.call(rbind, lapply(unname(model), function(m) {
    matrix(m[[field]], ncol = if (field == "init") K else ncol(m[[field]]))
  }))
  emission <- function(m) c(list(model = m), family_of(m)$draw_setup(m))
  list(model = lead, n = length(parent), roots = which(parent == 0L), group = group,
       names = names(model), offset = (group - 1L) * K,
       init = stack_table(stack("init"), "init", K),
       trans_seq = stack_table(stack("trans_seq"), "trans_seq", K),
       trans_div = stack_table(stack("trans_div"), "trans_div", K),
       steps = draw_steps(parent),
       emissions = if ("emission" %in% shared) list(emission(lead)) else
         lapply(unname(model), emission))
}

# A draw_table() of stacked tables, its all-zero rows kept apart so that a draw that needs one
# names the group and the state.
stack_table <- function(P, name, K) {
  table <- draw_table(P, name)
  table$zero <- table$empty
  table$empty <- integer(0)
  table$K <- K
  table
}

# States and measurements of the plan's forest: list(state, values), values a node by
# measurement matrix of numbers (symbol codes for symbols).
group_draws <- function(plan) {
  K <- plan$model$K
  state <- integer(plan$n)
  state[plan$roots] <- group_rows(plan, plan$init, plan$group[plan$roots], plan$roots)
  for (step in plan$steps) {
    # A row of a stacked table: the state within the group's block of K rows.
    rows <- state[step$rows] + plan$offset[step$rows]
    if (is.null(step$nodes)) {
      pair <- group_rows(plan, plan$trans_div, rows, step$rows)
      state[step$first] <- (pair - 1L) %/% K + 1L
      state[step$second] <- (pair - 1L) %% K + 1L
    } else {
      state[step$nodes] <- group_rows(plan, plan$trans_seq, rows, step$rows)
    }
  }
  list(state = state, values = group_emissions(plan, state))
}

# draw_rows() of a stacked table, after checking that no node needs an all-zero row.
group_rows <- function(plan, table, rows, nodes) {
  stuck <- which(rows %in% table$zero)
  if (length(stuck) > 0L) {
    k <- (rows[stuck[1]] - 1L) %% table$K + 1L
    stop(sprintf("'%s' row %d of group '%s' is all zero, but a cell in state %d needs it",
                 table$name, k, plan$names[plan$group[nodes[stuck[1]]]], k), call. = FALSE)
  }
  draw_rows(table, rows)
}

# The measurements of every node for its state, from its group's emission (or the shared one).
group_emissions <- function(plan, state) {
  if (length(plan$emissions) == 1L) {
    one <- plan$emissions[[1]]
    return(family_of(one$model)$draw(one, state))
  }
  values <- NULL
  for (g in seq_along(plan$emissions)) {
    at <- which(plan$group == g)
    if (length(at) == 0L) next
    one <- plan$emissions[[g]]
    drawn <- family_of(one$model)$draw(one, state[at])
    drawn <- matrix(as.numeric(drawn), nrow = length(at))
    if (is.null(values)) values <- matrix(NA_real_, plan$n, ncol(drawn))
    values[at, ] <- drawn
  }
  values
}
