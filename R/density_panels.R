# The panels of plot(fit, "densities"), one per measurement.

# Draws n panels, draw(i, legend) the i-th, and returns their curves (a data frame) with the
# states' weights by measurement (attribute "weight"). One panel holds its own legend; several
# share one, in the grid's spare slot or in a strip below them.
density_panels <- function(n, K, col, draw) {
  several <- n > 1L
  grid <- grDevices::n2mfrow(n)
  spare <- prod(grid) > n
  cells <- matrix(seq_len(prod(grid)), grid[1], grid[2], byrow = TRUE)
  cells[cells > n] <- if (several && spare) n + 1L else 0L
  heights <- rep(1, grid[1])
  if (several && !spare) {
    cells <- rbind(cells, n + 1L)
    heights <- c(heights, 0.22 * grid[1])
  }
  old <- graphics::par(mar = c(4.5, 4.5, 3, 1))
  graphics::layout(cells, heights = heights)
  on.exit({
    graphics::layout(1)
    graphics::par(old)
  })
  panels <- lapply(seq_len(n), function(i) draw(i, !several))
  if (several) {
    graphics::par(mar = c(0, 0, 0, 0))
    graphics::plot.new()
    graphics::legend("center", legend = c(sprintf("state %d", seq_len(K)), "mixture", "data"),
                     col = c(col, "black", "grey65"), lwd = c(rep(2, K + 1L), NA),
                     lty = c(rep(1, K), 2, NA), pch = c(rep(NA, K + 1L), 22),
                     pt.bg = c(rep(NA, K + 1L), "grey90"), pt.cex = 2, bty = "n",
                     horiz = !spare, title = "fitted densities")
  }
  out <- do.call(rbind, lapply(panels, `[[`, "curves"))
  rownames(out) <- NULL
  attr(out, "weight") <- do.call(cbind, lapply(panels, `[[`, "weight"))
  invisible(out)
}

# One panel of plot(fit, "densities"): the data of one measurement (bars of the share of every
# count, or a histogram) against every state's density(grid, k) scaled by the state's share of
# the posterior weight where the measurement was observed, and their sum. A histogram's bins
# are no wider than half the narrowest state's spread, so that no state's peak is lost
# in one bar. With `legend`, a legend of the states' means and shares runs across the top,
# above the curves. Returns the curves and the weights.
density_panel <- function(x, prob, name, K, col, main, legend, density, means, spread,
                          discrete) {
  seen <- !is.na(x)
  if (!any(seen)) {
    stop(sprintf("measurement '%s' has no observed value", name), call. = FALSE)
  }
  weight <- colSums(prob[seen, , drop = FALSE]) / sum(seen)
  xs <- x[seen]
  title <- if (!is.null(main)) main else if (legend) {
    sprintf("%s: data and fitted states", name)
  } else {
    name
  }
  columns <- min(K + 1L, 3L)
  room <- if (legend) 1.25 + 0.17 * ceiling((K + 1L) / columns) else 1.08
  if (discrete) {
    grid <- if (all(xs == round(xs)) && diff(range(xs)) <= 500) seq(min(xs), max(xs)) else
      sort(unique(xs))
    observed <- tabulate(match(xs, grid), length(grid)) / length(xs)
    dens <- matrix(vapply(seq_len(K), function(k) weight[k] * density(grid, k),
                          numeric(length(grid))), ncol = K)
    mixture <- rowSums(dens)
    half <- if (length(grid) > 1L) 0.4 * min(diff(grid)) else 0.4
    graphics::plot(range(grid) + c(-1, 1) * half, c(0, room * max(observed, mixture)),
                   type = "n", xlab = name, ylab = "share of nodes", main = title)
    graphics::rect(grid - half, 0, grid + half, observed, col = "grey90", border = "grey65")
    for (k in seq_len(K)) {
      graphics::lines(grid, dens[, k], type = "b", col = col[k], pch = 15, lwd = 2)
    }
    graphics::lines(grid, mixture, type = "b", col = "black", pch = 19, lwd = 2, lty = 2)
  } else {
    span <- range(xs)
    width <- if (is.finite(spread) && spread > 0) spread / 2 else diff(span)
    bins <- min(max(grDevices::nclass.Sturges(xs), ceiling(diff(span) / width)), 400L)
    breaks <- if (diff(span) > 0) seq(span[1], span[2], length.out = bins + 1L) else
      span[1] + c(-0.5, 0.5)
    h <- graphics::hist(xs, breaks = breaks, plot = FALSE)
    grid <- seq(min(h$breaks), max(h$breaks), length.out = 401L)
    dens <- matrix(vapply(seq_len(K), function(k) weight[k] * density(grid, k),
                          numeric(length(grid))), ncol = K)
    dens[!is.finite(dens)] <- NA
    mixture <- rowSums(dens, na.rm = TRUE)
    top <- max(h$density, mixture, na.rm = TRUE)
    graphics::plot(h, freq = FALSE, col = "grey90", border = "grey65", ylim = c(0, room * top),
                   xlab = name, ylab = "density", main = title)
    for (k in seq_len(K)) graphics::lines(grid, dens[, k], col = col[k], lwd = 2)
    graphics::lines(grid, mixture, col = "black", lwd = 2, lty = 2)
  }
  if (legend) {
    labels <- sprintf("%d (mean %s, %.0f%%)", seq_len(K), short_numbers(means), 100 * weight)
    graphics::legend("top", legend = c(labels, "mixture"), col = c(col, "black"), lwd = 2,
                     lty = c(rep(1, K), 2), ncol = columns, title = "state", bg = "white",
                     box.col = "grey80", cex = 0.7, inset = 0.01)
  }
  list(curves = data.frame(measurement = name,
                           curve = rep(c(as.character(seq_len(K)), "mixture"),
                                       each = length(grid)),
                           x = rep(grid, K + 1L), density = c(as.vector(dens), mixture),
                           stringsAsFactors = FALSE),
       weight = matrix(weight, K, 1L, dimnames = list(as.character(seq_len(K)), name)))
}

