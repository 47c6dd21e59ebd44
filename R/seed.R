# Evaluates expr with the random number generator seeded by seed, then puts the caller's
# generator state back, so a seeded call neither depends on nor disturbs the user's stream.
# With seed = NULL, expr runs on the current stream.
with_seed <- function(seed, expr) {
  if (is.null(seed)) {
    return(expr)
  }
  # set.seed() takes integers only.
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      abs(seed) > .Machine$integer.max) {
    stop(sprintf("'seed' must be a single finite number or NULL (at most %d in size)",
                 .Machine$integer.max), call. = FALSE)
  }
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) {
    saved <- get(".Random.seed", envir = env, inherits = FALSE)
  }
  on.exit(
    if (had_seed) {
      assign(".Random.seed", saved, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  )
  set.seed(seed)
  expr
}
