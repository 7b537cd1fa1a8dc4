#pragma once

/// Makes every top-level window a child of the application in the
/// accessibility tree, pop-ups included. Qt leaves pop-up windows out of the
/// application's children, so assistive technology that walks the tree (a
/// screen reader's review, AT-SPI clients) would never find the panel, which
/// opens as a pop-up below the tray icon. Call once the application object
/// exists; later calls do nothing.
void includePopupsInAccessibilityTree();
