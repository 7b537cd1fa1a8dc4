#pragma once

#include <functional>

class QWidget;

/// The measurement aids of the benchmarks (bench/), each inert unless the
/// environment asks for it: FirstPaintReport, StallReport and BenchControl
/// (see their headers for the variables). Without those variables nothing is
/// installed, no timer runs and no signal is caught.
namespace bench {

/// Installs the aids asked for on the panel `window`; `openPanel` and
/// `refresh` do what a click on the tray icon and the panel's Refresh do.
/// Called once, after the launch sequence has been set to run after the
/// first paint: the first-paint report then comes before the launch steps
/// that paint queues, and the stall report starts after them.
void installIfAsked(QWidget &window, std::function<void()> openPanel,
                    std::function<void()> refresh);

} // namespace bench
