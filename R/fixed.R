# Parameters hmt_fit(fixed = ) holds at given values during EM. The checked form, `held`, keeps
# every transition block as a matrix of its shape with the fixed values and NA where free, and
# the emission as NULL (free), "start" (the emission of the user's start) or the family's fields
# given; the native side gets logical masks (control$fixed) and the values in every start.

# The blocks that `fixed` may name whole, and the pattern of the entries it may name one by one.
fixed_blocks <- c("init", "trans_seq", "trans_div")
fixed_entry_pattern <- paste0("^(init)\\[([0-9]+)\\]$|^(trans_seq)\\[([0-9]+),([0-9]+)\\]$|",
                              "^(trans_div)\\[([0-9]+),\\(([0-9]+),([0-9]+)\\)\\]$")

# `fixed` as hmt_fit() takes it, checked against the model: NULL when it fixes nothing.
check_fixed <- function(fixed, K, type, division, covariance, start) {
  if (is.null(fixed) || (is.list(fixed) && length(fixed) == 0L)) return(NULL)
  if (!is.list(fixed) || is.null(names(fixed)) || anyNA(names(fixed)) ||
      any(names(fixed) == "")) {
    stop(paste("'fixed' must be a named list: whole blocks (such as trans_div = M) or entries",
               "by their coef() names (such as \"trans_seq[1,2]\" = 0)"), call. = FALSE)
  }
  twice <- anyDuplicated(names(fixed))
  if (twice > 0L) {
    stop(sprintf("'fixed' names '%s' twice", names(fixed)[twice]), call. = FALSE)
  }
  fields <- if (type == "mixed") character(0) else family_named(type)$fields
  if (type == "mixed") {
    emissions <- intersect(names(fixed), c("mu", "sigma", "par", "family", "parts"))
    if (length(emissions) > 0L) {
      stop(sprintf(paste("'fixed' names '%s': a mixed model's emissions are fixed whole, by",
                         "emission = TRUE (those of 'start')"), emissions[1]), call. = FALSE)
    }
  }
  held <- list(init = rep(NA_real_, K), trans_seq = matrix(NA_real_, K, K),
               trans_div = matrix(NA_real_, K, K * K), emission = NULL)
  entries <- setdiff(names(fixed), c(fixed_blocks, fields, "emission"))
  whole <- intersect(fixed_blocks, names(fixed))
  for (b in whole) {
    held[[b]] <- whole_block(fixed[[b]], b, K, division)
    within <- entries[startsWith(entries, paste0(b, "["))]
    if (length(within) > 0L) {
      stop(sprintf("'fixed' gives '%s' whole and its entry '%s' too; give one or the other", b,
                   within[1]), call. = FALSE)
    }
  }
  for (name in entries) held <- fixed_entry(held, name, fixed[[name]], K, division, fields)
  for (b in setdiff(fixed_blocks, whole)) check_fixed_rows(held[[b]], b)
  held$emission <- fixed_emission(fixed, fields, covariance, start, K)
  # Nothing held (emission = FALSE alone) is the fit without `fixed`.
  if (all(vapply(held[fixed_blocks], function(x) all(is.na(x)), logical(1))) &&
      is.null(held$emission)) {
    return(NULL)
  }
  held
}

# A whole block: the probabilities of its rows (a row of zeros passes in the transitions, as in
# hmt_model()), of the division model's form.
whole_block <- function(x, block, K, division) {
  name <- sprintf("fixed$%s", block)
  if (block == "init") {
    if (!is.numeric(x) || length(x) != K) {
      stop(sprintf("'%s' must be %d probabilities, one per state", name, K), call. = FALSE)
    }
    return(as.vector(probability_rows(matrix(x, nrow = 1L), name, 1L, K, FALSE)))
  }
  x <- unname(probability_rows(x, name, K, if (block == "trans_seq") K else K * K, TRUE))
  if (block == "trans_div") check_division_form(x, K, division, name)
  x
}

# A division matrix of the exchangeable form is symmetric in the daughters; of the independent
# form, every row the product of its daughter distribution with itself.
check_division_form <- function(x, K, division, name) {
  if (division == "ordered") return(invisible())
  swap <- as.vector(t(matrix(seq_len(K * K), K)))
  for (i in seq_len(K)) {
    row <- x[i, ]
    q <- rowSums(matrix(row, K, byrow = TRUE))
    off <- if (division == "exchangeable") max(abs(row - row[swap])) else
      max(abs(row - as.vector(t(outer(q, q)))))
    if (off > 1e-6) {
      stop(sprintf(paste("'%s' row %d is not of the \"%s\" form%s (off by %.3g); fix it by a",
                         "matrix of that form or fit with division = \"ordered\""), name, i,
                   division, if (division == "exchangeable") {
                     ", trans_div[i,(a,b)] == trans_div[i,(b,a)]"
                   } else {
                     ", the product of one daughter's distribution with itself"
                   }, off), call. = FALSE)
    }
  }
  invisible()
}

# One entry by its coef() name, such as "trans_seq[1,2]", set in `held`.
fixed_entry <- function(held, name, value, K, division, fields) {
  parts <- regmatches(name, regexec(fixed_entry_pattern, name))[[1]]
  if (length(parts) == 0L) {
    stop(sprintf(paste("'fixed' names '%s', which is neither a block (%s) nor an entry such as",
                       "\"init[2]\", \"trans_seq[1,2]\" or \"trans_div[1,(1,2)]\""), name,
                 paste(c(fixed_blocks, fields, "emission"), collapse = ", ")), call. = FALSE)
  }
  parts <- parts[parts != ""]
  block <- parts[2]
  at <- as.integer(parts[-(1:2)])
  if (any(at < 1L | at > K)) {
    stop(sprintf("'fixed' entry '%s' names a state the model does not have (it has %d)", name,
                 K), call. = FALSE)
  }
  if (block == "trans_div" && division != "ordered") {
    stop(sprintf(paste("'fixed' entry '%s': single entries of trans_div are fixed only with",
                       "division = \"ordered\"; the \"%s\" division ties them together (%s),",
                       "so fix the whole block (trans_div = a matrix of that form)"), name,
                 division, if (division == "exchangeable") {
                   "trans_div[i,(a,b)] is trans_div[i,(b,a)]"
                 } else {
                   "every entry is a product of one daughter distribution"
                 }), call. = FALSE)
  }
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value < 0 ||
      value > 1) {
    stop(sprintf("'fixed' entry '%s' must be a probability: one number from 0 to 1", name),
         call. = FALSE)
  }
  value <- as.numeric(value)
  switch(block,
         init = held$init[at[1]] <- value,
         trans_seq = held$trans_seq[at[1], at[2]] <- value,
         trans_div = held$trans_div[at[1], (at[2] - 1L) * K + at[3]] <- value)
  held
}

# The entries fixed one by one: those of a row sum to at most 1, and to 1 when they are all of it.
check_fixed_rows <- function(x, block) {
  x <- matrix(x, ncol = if (is.matrix(x)) ncol(x) else length(x))
  for (r in seq_len(nrow(x))) {
    given <- !is.na(x[r, ])
    total <- sum(x[r, given])
    where <- if (nrow(x) == 1L) block else sprintf("%s row %d", block, r)
    if (any(!given) && total > 1 + 1e-6) {
      stop(sprintf("'fixed': the fixed entries of %s sum to %g, more than 1", where, total),
           call. = FALSE)
    }
    if (all(given) && abs(total - 1) > 1e-6) {
      stop(sprintf("'fixed': every entry of %s is fixed, and they sum to %g, not 1", where,
                   total), call. = FALSE)
    }
  }
  invisible()
}

# The emission `fixed` holds: NULL, "start", or the family's fields as given. emission = TRUE
# keeps the emissions of 'start' and FALSE frees them (a discrete model's table, its field
# "emission", is a matrix).
fixed_emission <- function(fixed, fields, covariance, start, K) {
  flag <- fixed[["emission"]]
  if (!is.null(flag) && (is.logical(flag) || !"emission" %in% fields)) {
    if (!is.logical(flag) || length(flag) != 1L || is.na(flag)) {
      stop("'fixed$emission' must be TRUE (keep the emissions of 'start') or FALSE",
           call. = FALSE)
    }
    fixed$emission <- NULL
    if (flag) {
      given <- intersect(fields, names(fixed))
      if (length(given) > 0L) {
        stop(sprintf("'fixed' gives emission = TRUE and '%s'; give one or the other", given[1]),
             call. = FALSE)
      }
      if (is.null(start)) {
        stop("'fixed$emission' = TRUE keeps the emissions of 'start', and no 'start' is given",
             call. = FALSE)
      }
      check_covariance_form(start, covariance, "the covariances of 'start'")
      return("start")
    }
  }
  given <- intersect(fields, names(fixed))
  if (length(given) == 0L) return(NULL)
  if (length(given) < length(fields)) {
    stop(sprintf(paste("'fixed': the emissions are fixed whole: give %s together (or emission",
                       "= TRUE to keep those of 'start')"),
                 paste0("'", fields, "'", collapse = " and ")), call. = FALSE)
  }
  values <- fixed[fields]
  # Checked as hmt_model() checks them, with transitions that pass.
  model <- tryCatch(do.call(hmt_model, c(sticky_probabilities(K), values)), error = function(e) {
    stop(sprintf("'fixed': %s are no emissions of %d states: %s",
                 paste0("'", fields, "'", collapse = " and "), K, conditionMessage(e)),
         call. = FALSE)
  })
  check_covariance_form(model, covariance, "the covariances in 'fixed$sigma'")
  values
}

# Gaussian covariances of the fit's covariance model: diagonal, or one for every state.
check_covariance_form <- function(model, covariance, what) {
  if (!identical(model$type, "gaussian") || is.na(covariance) || covariance == "full") {
    return(invisible())
  }
  sigma <- model$sigma
  bad <- if (covariance == "diagonal") {
    any(vapply(seq_len(model$K), function(k) any(sigma[, , k][upper.tri(sigma[, , k])] != 0),
               logical(1)))
  } else {
    any(vapply(seq_len(model$K), function(k) any(sigma[, , k] != sigma[, , 1]), logical(1)))
  }
  if (bad) {
    stop(sprintf("'fixed': %s are not %s (covariance = \"%s\")", what,
                 if (covariance == "diagonal") "diagonal" else "the same for every state",
                 covariance), call. = FALSE)
  }
  invisible()
}

# The model whose emission every start takes, from the first start (the default or the user's):
# the user's start itself, or the first start with the given fields, named as it names its
# measurements or symbols when they come without names. NULL when the emission is free.
emission_donor <- function(held, first, lineage) {
  emission <- held$emission
  if (is.null(emission)) return(NULL)
  if (identical(emission, "start")) return(first)
  family <- family_of(first)
  own <- family$as_arguments(first)
  for (f in names(emission)) {
    x <- emission[[f]]
    mine <- own[[f]]
    # A vector for one measurement takes the shape, and unnamed values the names, of the start's.
    if (is.null(dim(x)) && length(x) == length(mine)) x <- array(x, dim(mine))
    if (identical(dim(x), dim(mine)) && is.null(dimnames(x))) dimnames(x) <- dimnames(mine)
    own[[f]] <- x
  }
  parts <- list(init = first$init, trans_seq = first$trans_seq, trans_div = first$trans_div)
  donor <- tryCatch(do.call(hmt_model, c(parts, own)), error = function(e) {
    stop("'fixed': the emissions do not fit the data: ", conditionMessage(e), call. = FALSE)
  })
  size <- family$size
  if (!identical(donor[[size]], first[[size]])) {
    stop(sprintf("'fixed': the emissions have %d %s, the data %d", donor[[size]],
                 if (size == "D") "measurements" else "symbols", first[[size]]), call. = FALSE)
  }
  tryCatch(native_trees(donor, lineage, seq_along(lineage$trees)), error = function(e) {
    stop("'fixed': the emissions do not fit the data: ", conditionMessage(e), call. = FALSE)
  })
  donor
}

# Every start with the fixed values: a row's fixed entries set, its free ones scaled to the mass
# the fixed leave, and the donor's emission.
hold_starts <- function(starts, held, donor) {
  if (is.null(held)) return(starts)
  lapply(seq_along(starts), function(i) {
    s <- starts[[i]]
    who <- sprintf("start %d", i)
    parts <- lapply(stats::setNames(fixed_blocks, fixed_blocks), function(b) {
      hold_rows(s[[b]], held[[b]], b, who)
    })
    parts$init <- as.vector(parts$init)
    do.call(hmt_model, c(parts, family_of(s)$as_arguments(if (is.null(donor)) s else donor)))
  })
}

hold_rows <- function(x, values, block, who) {
  shape <- dim(x)
  x <- matrix(unname(x), ncol = if (is.null(shape)) length(x) else shape[2])
  values <- matrix(values, nrow(x))
  for (r in seq_len(nrow(x))) {
    given <- !is.na(values[r, ])
    if (!any(given)) next
    mass <- max(0, 1 - sum(values[r, given]))
    free <- sum(x[r, !given])
    if (free > 0) {
      x[r, !given] <- mass * x[r, !given] / free
    } else if (mass > 1e-6) {
      stop(sprintf(paste("'fixed' leaves %s row %d a mass of %g for entries that %s sets to 0",
                         "(zeros of 'start' stay zero in every start)"), block, r, mass, who),
           call. = FALSE)
    }
    x[r, given] <- values[r, given]
  }
  x
}

# Whether `held`, from check_fixed() or a fit's record of it (fixed_record()), fixes the emission.
holds_emission <- function(held) !is.null(held$emission) && !identical(held$emission, FALSE)

# control$fixed of the EM entry point from `held` or a fit's record of it: which entries are
# held, and whether the emission is.
native_fixed <- function(held) {
  if (is.null(held)) return(NULL)
  list(init = !is.na(held$init), trans_seq = !is.na(held$trans_seq),
       trans_div = !is.na(held$trans_div), emission = holds_emission(held))
}

# The free parameters of every block of count_parameters() less those `held` fixes: a row of n
# entries with f fixed has max(0, n - 1 - f) free; the tied forms of division fix rows whole; a
# fixed emission has none. A block without free parameters (one no node informs) stays at 0.
unheld_parameters <- function(blocks, K, division, held) {
  if (is.null(held)) return(blocks)
  rows_free <- function(x, n) sum(pmax(0, n - 1 - rowSums(!is.na(matrix(x, ncol = n)))))
  blocks[["init"]] <- rows_free(held$init, K)
  if (blocks[["sequential"]] > 0) blocks[["sequential"]] <- rows_free(held$trans_seq, K)
  if (blocks[["division"]] > 0) {
    open <- sum(rowSums(!is.na(held$trans_div)) == 0L)
    blocks[["division"]] <- switch(division,
                                   ordered = rows_free(held$trans_div, K * K),
                                   exchangeable = open * (K * (K + 1) / 2 - 1),
                                   independent = open * (K - 1))
  }
  if (holds_emission(held)) blocks[["emission"]] <- 0
  blocks
}

# What a fit keeps of `fixed`: the fixed values of the transitions (NA where free) and whether
# the emission is fixed; NULL when nothing is. Refits of the fit hold the same parameters by
# em_settings(..., held = fit$fixed), as the fit's model holds their values.
fixed_record <- function(held) {
  if (is.null(held)) return(NULL)
  c(held[fixed_blocks], list(emission = holds_emission(held)))
}

# Whether each of the fit's parameter names (coef(), tidy()) is fixed: held at a value `fixed`
# gives, or the one free entry left in a row whose others are all fixed. A group's terms
# ("group:term") are fixed as the term is.
fixed_terms <- function(fit, terms) {
  held <- fit$fixed
  out <- logical(length(terms))
  if (is.null(held)) return(out)
  K <- fit$K
  bare <- sub("^[^[]*:", "", terms)
  given <- lapply(held[fixed_blocks], function(x) !is.na(x))
  settled <- list(init = sum(given$init) >= K - 1L,
                  trans_seq = rowSums(given$trans_seq) >= K - 1L,
                  trans_div = if (fit$division == "ordered") {
                    rowSums(given$trans_div) >= K * K - 1L
                  } else {
                    rowSums(given$trans_div) == K * K
                  })
  for (i in seq_along(terms)) {
    term <- bare[i]
    parts <- regmatches(term, regexec(fixed_entry_pattern, term))[[1]]
    parts <- parts[parts != ""]
    daughter <- regmatches(term, regexec("^daughter\\[([0-9]+),([0-9]+)\\]$", term))[[1]]
    out[i] <- if (length(parts) > 0L) {
      at <- as.integer(parts[-(1:2)])
      switch(parts[2],
             init = given$init[at[1]] || settled$init,
             trans_seq = given$trans_seq[at[1], at[2]] || settled$trans_seq[at[1]],
             trans_div = given$trans_div[at[1], (at[2] - 1L) * K + at[3]] ||
               settled$trans_div[at[1]])
    } else if (length(daughter) > 0L) {
      settled$trans_div[as.integer(daughter[2])]
    } else {
      held$emission
    }
  }
  out
}

# The line print() and summary() may show of a fit's fixed parameters (a block fixed whole by
# its name, other entries by theirs), or none.
fixed_lines <- function(fit) {
  held <- fit$fixed
  if (is.null(held)) return(character(0))
  K <- fit$K
  pairs <- expand.grid(b = seq_len(K), a = seq_len(K), i = seq_len(K))
  labels <- list(init = sprintf("init[%d]", seq_len(K)),
                 trans_seq = sprintf("trans_seq[%d,%d]", rep(seq_len(K), each = K), seq_len(K)),
                 trans_div = sprintf("trans_div[%d,(%d,%d)]", pairs$i, pairs$a, pairs$b))
  named <- unlist(lapply(fixed_blocks, function(b) {
    given <- !is.na(held[[b]])
    if (all(given)) return(b)
    labels[[b]][as.vector(t(given))]
  }))
  if (held$emission) named <- c(named, "the emissions")
  shown <- utils::head(named, 8L)
  sprintf("fixed, not estimated: %s%s", paste(shown, collapse = ", "),
          if (length(named) > length(shown)) sprintf(" and %d more", length(named) - 8L) else "")
}
