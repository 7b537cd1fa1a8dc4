/*
 * Draws twelve fading spokes in a circle and moves the darkest one on every 80 ms, so a full turn
 * takes 960 ms. The timer just advances the step and asks for a repaint; show and hide events
 * start and stop it.
 */
#include "panel/BusyIndicator.h"

#include <QPainter>

namespace {
constexpr int kSpokes = 12;
}

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    QColor colour = palette().color(QPalette::WindowText);
    QPen pen;
    pen.setWidthF(side / 10.0);
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is the darkest; the others fade behind it.
        const int age = (m_step - i + kSpokes) % kSpokes;
        // Age 0 is fully opaque and age 11 gets 1 - 0.75 * 11 / 12 = 0.3125, so the oldest spoke
        // still shows.
        colour.setAlphaF(1.0f - 0.75f * float(age) / kSpokes);
        pen.setColor(colour);
        p.setPen(pen);
        p.save();
        p.rotate(360.0 * i / kSpokes);
        // At a side of 16, a spoke runs from 3.52 to 7.2 pixels from the centre.
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.45));
        p.restore();
    }
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
