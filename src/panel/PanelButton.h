#pragma once

#include "panel/PaintCache.h"

#include <QPushButton>

/// A push button of the panel. A compact one (the small caption buttons of
/// the lane, IDE and banner rows) is only as wide as its title needs instead
/// of the style's minimum button width.
class PanelButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PanelButton(QWidget *parent = nullptr);

    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    /// Draws the face the style draws, kept per state (enabled, hovered,
    /// pressed, focused, active window) until the text, font, palette, style
    /// or size change.
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_compact = false;
    PaintCache m_paintCache{4};
};
