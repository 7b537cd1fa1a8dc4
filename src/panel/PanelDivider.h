#pragma once

#include <QFrame>

/// The panel's divider: a sunken horizontal line, drawn as two filled rows
/// (the dark and the light edge) where that gives the pixels the style's line
/// drawing gives, and by the style otherwise (another shape or shadow, other
/// line widths, a scaled painter or device).
///
/// It has no meta-object of its own: to assistive technology and to anything
/// that inspects the panel it is the QFrame it always was.
class PanelDivider : public QFrame
{
public:
    explicit PanelDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
