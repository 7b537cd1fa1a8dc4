/*
 * Hands the panel window to three aids in a fixed order; the two callbacks go only to
 * BenchControl, so they can be moved into it.
 */
#include "app/bench/BenchHooks.h"

#include "app/bench/BenchControl.h"
#include "app/bench/FirstPaintReport.h"
#include "app/bench/StallReport.h"

void bench::installIfAsked(QWidget &window, std::function<void()> openPanel,
                           std::function<void()> refresh)
{
    StallReport::installIfAsked(window);
    BenchControl::installIfAsked(window, std::move(openPanel), std::move(refresh));
    // The last event filter installed sees a paint first.
    FirstPaintReport::installIfAsked(window);
}
