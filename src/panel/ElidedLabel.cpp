#include "panel/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QWidget(parent), m_mode(mode)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setForegroundRole(QPalette::WindowText);
}

void ElidedLabel::setText(const QString &text)
{
    if (text.constData() == m_text.constData() && text.size() == m_text.size())
        return;
    if (text == m_text)
        return;
    m_text = text;
    textChanged();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    textChanged();
}

QString ElidedLabel::boundedText(const QString &text, Qt::TextElideMode mode)
{
    // A line wider than any screen is shortened anyway: keep what the mode
    // can show (its start, its end, or both) and let the font metrics elide
    // the rest, so the cost does not grow with the text.
    constexpr qsizetype keep = kMaxShownChars;
    if (text.size() <= 2 * keep)
        return text;
    auto head = [&] {
        qsizetype n = keep;
        if (text.at(n - 1).isHighSurrogate())
            --n;
        return text.first(n);
    };
    auto tail = [&] {
        qsizetype n = keep;
        if (text.at(text.size() - n).isLowSurrogate())
            --n;
        return text.last(n);
    };
    const QChar ellipsis(0x2026);
    switch (mode) {
    case Qt::ElideLeft:
        return ellipsis + tail();
    case Qt::ElideMiddle:
        return head() + ellipsis + tail();
    default:
        return head() + ellipsis;
    }
}

QString ElidedLabel::oneLine() const
{
    QString line = boundedText(m_text, m_mode);
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == QChar(QChar::LineSeparator) ||
            c == QChar(QChar::ParagraphSeparator) || c == u'\t')
            c = u' ';
    }
    return line;
}

QString ElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(oneLine(), m_mode, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(oneLine()) + 1, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return {std::min(fm.horizontalAdvance(QChar(0x2026)) + 1, sizeHint().width()), fm.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    setToolTip(displayedText() == oneLine() ? QString() : boundedText(m_text, Qt::ElideRight));
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        textChanged();
}

void ElidedLabel::textChanged()
{
    setToolTip(displayedText() == oneLine() ? QString() : boundedText(m_text, Qt::ElideRight));
    updateGeometry();
    update();
}
