# The user-level rows of `make bench`, sourced by entry_bench.R (whose tree generator, yardstick
# runner and table helpers it uses): hmt_fit(), hmt_decode() and hmt_posterior() of a lineage data
# frame, from the R call to the returned object, next to the yardsticks measured in the same run;
# then their thread scaling on 16 trees of 10^5 nodes. Every figure is one fresh Rscript of
# measure_interface.R. BENCH_INTERFACE=0 skips this part.

interface_script <- file.path(script_dir, "measure_interface.R")

# A data frame of the generated trees: tree, node, parent (NA for a root) and two measurements.
interface_frame <- function(trees) {
  do.call(rbind, lapply(seq_along(trees), function(i) {
    t <- trees[[i]]
    data.frame(tree = i, node = t$ids, parent = ifelse(t$parents == 0L, NA, t$parents),
               x1 = t$obs[1, ], x2 = t$obs[2, ])
  }))
}

measure_interface <- function(path, workload, threads, reps, result = NULL) {
  v <- run_measurement(interface_script, path, workload,
                       c(threads, reps, if (!is.null(result)) shQuote(result)))
  if (is.null(v)) return(NULL)
  list(seconds = v[1], peak = v[2], same = v[3] == 1, first = v[4])
}

# The medians over rounds of one workload's time (that of the calls after the first), first call
# and peak.
interface_figure <- function(runs) {
  got <- Filter(Negate(is.null), runs)
  list(seconds = median_of(vapply(got, function(x) x$seconds, 0)),
       first = median_of(vapply(got, function(x) x$first, 0)),
       peak = median_of(vapply(got, function(x) x$peak, 0)),
       same = all(vapply(got, function(x) x$same, TRUE)))
}

interface_rounds <- as.integer(if (length(reps_override) > 0L) reps_override[1] else 3L)
if (Sys.getenv("BENCH_INTERFACE", "1") != "0" && length(sizes) > 0L) {
  cat(sprintf(paste0("\nUser-level calls on one tree, one thread (K = %d, D = %d): hmt_fit(data ",
                     "frame, K, seed = 1) with the default start, hmt_decode(fit), ",
                     "hmt_posterior(fit);\nmedian of %d rounds, each a fresh Rscript timing ",
                     "its calls after the first (1st call: the first, alone), ",
                     "interleaved with the yardsticks. EM iteration = (max_iter 10 - max_iter ",
                     "0) / 10 of hmt_fit(lineage, start);\nset-up = max_iter 0 of the data frame ",
                     "less one EM iteration; end to end = fit of 10 iterations, decoding and ",
                     "posteriors.\n"), K, D, interface_rounds))
  widths <- c(12, 6, 14, 14, 8, 10, 12, 0)
  cat(row_text(c("row", "nodes", "ours ns/node", "yard ns/node", "ratio", "1st call",
                 "peak B/node", "notes"), widths))
  for (n in sizes) {
    set.seed(20240617L + n)
    path <- file.path(workdir, sprintf("frame-%d.rds", n))
    saveRDS(interface_frame(list(bench_tree(n, random_model()))), path, compress = FALSE)
    invisible(gc())
    invisible(measure_interface(path, "decode", "1", 0L))  # makes the fit decoding applies
    calls <- c("fit0", "fit10", "iter0", "iter10", "decode", "posterior", "end_to_end")
    ours <- list()
    yard <- list()
    for (r in seq_len(interface_rounds)) {
      for (w in calls) {
        # Fits of 10^6 nodes take seconds; one call after the first is enough for them.
        reps <- if (n >= 1e6 && !w %in% c("decode", "posterior")) 1L else 3L
        ours[[w]] <- c(ours[[w]], list(measure_interface(path, w, "1", reps)))
      }
      for (w in c("estep", "decode", "posterior")) {
        yard[[w]] <- c(yard[[w]], list(run_yardstick(w, n)))
      }
    }
    fig <- lapply(ours, interface_figure)
    y <- vapply(yard, function(x) median_of(vapply(Filter(Negate(is.null), x),
                                                   function(z) z$ns, 0)), 0)
    per_node <- function(seconds) seconds / n * 1e9
    iteration <- per_node(fig$iter10$seconds - fig$iter0$seconds) / 10
    setup <- per_node(fig$fit0$seconds) - iteration
    first <- function(w) per_node(fig[[w]]$first)
    rows <- list(
      list("set-up", setup, y[["estep"]], first("fit0") - iteration, fig$fit0$peak,
           sprintf("%.1f EM iterations", setup / iteration)),
      list("EM iteration", iteration, y[["estep"]], NA, fig$fit10$peak,
           "peak: hmt_fit, 10 iterations"),
      list("decode", per_node(fig$decode$seconds), y[["decode"]], first("decode"),
           fig$decode$peak, ""),
      list("posteriors", per_node(fig$posterior$seconds), y[["posterior"]], first("posterior"),
           fig$posterior$peak, ""),
      list("end to end", per_node(fig$end_to_end$seconds), NA, first("end_to_end"),
           fig$end_to_end$peak, ""))
    for (row in rows) {
      cat(row_text(c(row[[1]], size_label(n), fmt(row[[2]], 1L), fmt(row[[3]], 1L),
                     fmt(row[[2]] / row[[3]], 2L), fmt(row[[4]], 1L), fmt(row[[5]] / n),
                     row[[6]]), widths))
    }
    unlink(c(path, sub("[.]rds$", "-fit.rds", path)))
  }
}

if (Sys.getenv("BENCH_INTERFACE", "1") != "0" && length(thread_counts) > 0L) {
  set.seed(20240618L)
  model <- random_model()
  path <- file.path(workdir, "frame-scaling.rds")
  saveRDS(interface_frame(lapply(seq_len(SCALING_TREES), function(i) {
    bench_tree(SCALING_NODES, model)
  })), path, compress = FALSE)
  invisible(gc())
  cat(sprintf(paste("\nUser-level thread scaling: %d trees of %s nodes, median of %d rounds;",
                    "identical: the fit of 10 iterations, decoding and posteriors are those of",
                    "the first count\n"),
              SCALING_TREES, size_label(SCALING_NODES), interface_rounds))
  invisible(measure_interface(path, "decode", "1", 0L))
  runs <- list()
  result_path <- function(w, t) file.path(workdir, sprintf("result-%s-%d.rds", w, t))
  for (r in seq_len(interface_rounds)) {
    for (t in thread_counts) {
      for (w in c("iter0", "iter10", "decode", "posterior")) {
        key <- paste(w, t)
        runs[[key]] <- c(runs[[key]], list(measure_interface(
          path, w, as.character(t), if (startsWith(w, "iter")) 1L else 3L,
          if (r == 1L && w != "iter0") result_path(w, t))))
      }
    }
  }
  fig <- lapply(runs, interface_figure)
  same_as_first <- function(t) {
    all(vapply(c("iter10", "decode", "posterior"), function(w) {
      a <- result_path(w, thread_counts[1])
      b <- result_path(w, t)
      file.exists(a) && file.exists(b) && identical(readRDS(a), readRDS(b))
    }, TRUE))
  }
  results <- lapply(thread_counts, function(t) {
    f <- function(w) fig[[paste(w, t)]]
    c(iteration = (f("iter10")$seconds - f("iter0")$seconds) / 10,
      decode = f("decode")$seconds, posterior = f("posterior")$seconds)
  })
  widths <- c(7, 13, 8, 11, 8, 14, 8, 10)
  cat(row_text(c("threads", "EM iter ms", "speed-up", "decode ms", "speed-up", "posteriors ms",
                 "speed-up", "identical"), widths))
  for (i in seq_along(thread_counts)) {
    x <- results[[i]]
    b <- results[[1]]
    cat(row_text(c(thread_counts[i], fmt(x[["iteration"]] * 1e3, 1L),
                   fmt(b[["iteration"]] / x[["iteration"]], 2L), fmt(x[["decode"]] * 1e3, 1L),
                   fmt(b[["decode"]] / x[["decode"]], 2L), fmt(x[["posterior"]] * 1e3, 1L),
                   fmt(b[["posterior"]] / x[["posterior"]], 2L),
                   same_as_first(thread_counts[i])), widths))
  }
  saved <- outer(c("iter10", "decode", "posterior"), thread_counts, Vectorize(result_path))
  unlink(c(path, sub("[.]rds$", "-fit.rds", path), saved))
}
