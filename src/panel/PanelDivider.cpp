#include "panel/PanelDivider.h"

#include <QPainter>

PanelDivider::PanelDivider(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
}

void PanelDivider::paintEvent(QPaintEvent *event)
{
    const bool plainCase = frameShape() == QFrame::HLine && frameShadow() == QFrame::Sunken &&
                           lineWidth() == 1 && midLineWidth() == 0 && devicePixelRatioF() == 1.0;
    QPainter p(this);
    if (!plainCase || p.worldTransform().type() != QTransform::TxNone) {
        p.end();
        QFrame::paintEvent(event);
        return;
    }
    // The style's sunken line of width 1: a dark row at the middle of the
    // frame minus one, under it a light row one pixel shorter (the style's
    // line leaves out the last pixel there).
    const QRect r = frameRect();
    const int top = r.y() + r.height() / 2 - 1;
    const QPalette &pal = palette();
    p.fillRect(QRect(r.x(), top, r.width(), 1), pal.color(QPalette::Dark));
    p.fillRect(QRect(r.x(), top + 1, r.width() - 1, 1), pal.color(QPalette::Light));
}
