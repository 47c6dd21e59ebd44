# Sets the thread count for the rest of the calling file (or test) and restores it when that ends,
# so no file runs on the count another one left. Never more than the cores the process may use.
local_threads <- function(n, envir = parent.frame()) {
  old <- hmt_threads()
  hmt_threads(min(n, quillon:::thread_limit()))
  withr::defer(hmt_threads(old), envir = envir)
}
