# Emission families: how the states of a model emit their measurements. A model names its
# family by `type`; everything that depends on the family (the checks of data and starts, the
# parameters and their labels, the starts, simulation, the densities drawn, the model's part of
# the lists the entry points read) goes through the family object. A family is a list of the
# parts below, made in a file of its own that registers it, and named among the choices of
# `type` of hmt_fit() and hmt_select().
#
# The lists the entry points read are the C++ side's format, so a family writes and reads its
# part of them as the trainer knows it.

family_parts <- c(
  "name",           # the model's `type`
  "title",          # "Gaussian model", for messages
  "arguments",      # the arguments of hmt_model() that give the family's parameters
  "size",           # the model field that counts its measurements or symbols ("D", "M")
  "fields",         # the model fields that hold its parameters, in their order
  "build",          # (args, K): the size and parameter fields from hmt_model()'s arguments
  "covariance",     # whether hmt_fit()'s 'covariance' applies
  "native_type",    # (model): the family names of the entry points' control$type
  "as_arguments",   # (model): the hmt_model() arguments that give its emission parameters
  "check_data",     # (lineage): errors for measurement columns the family cannot read
  "data_size",      # (lineage, start): the size a fit to the lineage has
  "measurements",   # (model): the measurement names the model reads its data by, or NULL
  "count",          # (K, size, covariance): free parameters of the emissions
  "native_model",   # (model): the family's part of the model list of the entry points
  "native_obs",     # (model, lineage, trees): each tree's measurements for the entry points
  "read_native",    # (m, start, shape): hmt_model() arguments of a model the entry points return
  "order_keys",     # (model): the columns the states are numbered by (relabel_states())
  "permute",        # (model, perm): hmt_model() arguments of the states reordered
  "default_start",  # (lineage, X, K, seeded, covariance): hmt_model() arguments of the start
  "start_data",     # (first, obs): the measurements random starts are drawn from
  "random_start",   # (first, data, covariance): hmt_model() arguments of a random start
  "degenerate",     # (fit): the warning for states that sit on a single value, or NULL
  "impossible_nodes", # (model, lineage): per tree, the nodes no state can emit, or NULL
  "draw_setup",     # (model): what every draw of measurements needs, worked out once
  "draw",           # (plan, state): measurements drawn for the states
  "simulated_columns", # (model, emitted): the measurement columns of hmt_simulate()
  "shape_columns",  # (model, lineage): names, levels and columns read of a lineage to draw on
  "data_columns",   # (fit, obs): drawn measurements as the columns the fit's data held
  "state_distance", # (reference, j, model, k, scale): how far state k is from state j
  "match_scale",    # (fit): the units of state_distance()
  "parameters",     # (model, covariance, perm): the free emission parameters and their labels
  "size_text",      # (model): "2 measurements", for printing
  "print_model",    # (model, digits): the emission parameters of print.hmt_model()
  "summarise",      # (model): the emission parameters of summary()
  "print_summary",  # (emission, digits, show): those parameters printed
  "observations",   # (model, obs, order): the measurements of the entry points' trees by row
  "fitted_columns", # (fit, data): observed and expected measurement columns of fitted()
  "residual",       # (observed, fitted, name, model): column `name` of residuals()
  "plot_densities", # (fit, data, col, main): plot(fit, "densities")
  "state_labels"    # (model): a label for every state
)

family_registry <- new.env(parent = emptyenv())

# Adds a family to those hmt_fit() and hmt_model() know; a family missing a part fails at
# install, not at the first fit that needs it.
register_family <- function(family) {
  absent <- setdiff(family_parts, names(family))
  if (length(absent) > 0L) {
    stop(sprintf("family '%s' lacks its part '%s'", family$name, absent[1]), call. = FALSE)
  }
  assign(family$name, family, envir = family_registry)
  invisible(family)
}

is_family_name <- function(name) {
  is.character(name) && length(name) == 1L && !is.na(name) &&
    exists(name, envir = family_registry, inherits = FALSE)
}

# The family of the given name; `type` arrives from users and from edited models.
family_named <- function(name) {
  if (!is_family_name(name)) {
    shown <- if (is.character(name) && length(name) == 1L) sprintf("\"%s\"", name) else
      "(not a single name)"
    stop(sprintf("unknown model type %s (the types are %s)", shown,
                 paste0("\"", type_choices(), "\"", collapse = ", ")), call. = FALSE)
  }
  get(name, envir = family_registry, inherits = FALSE)
}

family_of <- function(model) family_named(lead_model(model)$type)

# The family a start of this type is checked as: an edited type that names no family is read as
# the default family's, so that check_start() finds the type not matching the parameters.
start_family <- function(type) {
  family_named(if (is_family_name(type)) type else type_choices()[1])
}

# The families in the order of hmt_fit()'s `type`, whose first is the default.
type_choices <- function() eval(formals(hmt_fit)$type)

# The measurement families of hmt_fit(family = ) and hmt_model(family = ): what reads one
# measurement column of a mixed model. Each is a family object as above, of a part of a mixed
# model (a model of its own without the transitions); its name here is the one users give. The
# columns of a family that reads several at once ("gaussian": one multivariate block; the
# one-column families: one column each) make one part, a categorical column a part of its own.
part_registry <- new.env(parent = emptyenv())
part_registry$.order <- character(0)
part_registry$.restorers <- list()

# What a measurement family has besides a family's parts.
part_extras <- c(
  "from_par", # (args, columns, K): the part's size and parameters from hmt_model()'s mu, sigma
              # and par, for its columns
  "to_par",   # (part): those arguments of the part, mu and sigma or par by column
  "codes",    # whether it reads one code per node rather than a matrix of values
  "numbers_states", # whether the data number the states (known states), which then keep them
  "panel"     # (x, prob, name, part, j, col, main, legend): the densities of column j
)

register_part_family <- function(name, family, grouped = TRUE) {
  absent <- setdiff(c(family_parts, part_extras), names(family))
  if (length(absent) > 0L) {
    stop(sprintf("family '%s' lacks its part '%s'", name, absent[1]), call. = FALSE)
  }
  assign(name, list(name = name, family = family, grouped = grouped), envir = part_registry)
  part_registry$.order <- union(part_registry$.order, name)
  invisible(family)
}

# The measurement families' names, in their order of registration.
part_family_names <- function() part_registry$.order

part_entry <- function(name) get(name, envir = part_registry, inherits = FALSE)

# The family object of a part of a mixed model (a part's type is its family object's name).
part_family_of <- function(part) {
  for (name in part_family_names()) {
    entry <- part_entry(name)
    if (identical(entry$family$name, part$type)) return(entry$family)
  }
  # A family made per use (a lifetime with its censoring columns) is made again from its name.
  for (restore in part_registry$.restorers) {
    if (restore(part$type)) return(part_family_of(part))
  }
  stop(sprintf("unknown measurement family \"%s\"", part$type), call. = FALSE)
}

# Adds a function that registers, from the name it was registered by, a family made per use,
# and says whether it did.
register_restorer <- function(restore) {
  part_registry$.restorers <- c(part_registry$.restorers, list(restore))
  invisible(restore)
}

# The user's name of the family of a part.
part_family_name <- function(part) {
  for (name in part_family_names()) if (identical(part_entry(name)$family$name, part$type)) return(name)
}
