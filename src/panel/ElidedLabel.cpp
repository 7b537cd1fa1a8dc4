/*
 * Shows a text on one line, shortened to the widget's width, while the whole text stays available
 * to accessibility clients. A changed text, elide mode or font goes through textChanged(), which
 * drops the cached results before anything is measured again. oneLine() bounds and flattens the
 * text, displayedText() elides that to the contents width and remembers it, and paintEvent() draws
 * the result through a paint cache.
 */
#include "panel/ElidedLabel.h"

#include "panel/LabelAccessible.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace {

/// Read-only: the whole text, not the shortened form that is painted.
class ElidedLabelAccessible final : public LabelAccessible
{
public:
    using LabelAccessible::LabelAccessible;

protected:
    QString wholeText() const override { return static_cast<ElidedLabel *>(widget())->text(); }
};

QAccessibleInterface *elidedLabelAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("ElidedLabel") && object && object->isWidgetType())
        return new ElidedLabelAccessible(static_cast<ElidedLabel *>(object));
    // Null lets Qt ask other factories, or this one again with the name of a base class.
    return nullptr;
}

} // namespace

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QWidget(parent), m_mode(mode)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setForegroundRole(QPalette::WindowText);
    // The static's initialiser runs once per process, so later labels do not install the factory
    // again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(elidedLabelAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void ElidedLabel::setText(const QString &text)
{
    // The same buffer and length mean the same text, which spares comparing long strings; equal
    // text in another buffer is caught next.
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
    // Above twice the limit, head and tail cannot overlap in the middle mode, so no character is
    // shown twice.
    if (text.size() <= 2 * keep)
        return text;
    auto head = [&] {
        qsizetype n = keep;
        // A cut inside a surrogate pair would leave half a character, so the head ends one unit
        // earlier.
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
    // Each break or tab becomes one space, so "a\r\nb" turns into "a", two spaces and "b".
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == QChar(QChar::LineSeparator) ||
            c == QChar(QChar::ParagraphSeparator) || c == u'\t')
            c = u' ';
    }
    return line;
}

QString ElidedLabel::displayedText() const
{
    // Shortening measures the text: do it once per text, font and width, not on every paint.
    const int width = contentsRect().width();
    // Only the width is checked here; a change of text, mode or font must reset m_shownWidth.
    if (width != m_shownWidth) {
        m_shown = fontMetrics().elidedText(oneLine(), m_mode, width);
        m_shownWidth = width;
    }
    return m_shown;
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(oneLine()) + 1, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // Room for the ellipsis is enough, unless the text is narrower still: an empty one gives 0 + 1
    // = 1.
    return {std::min(fm.horizontalAdvance(QChar(0x2026)) + 1, sizeHint().width()), fm.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    const QColor pen = palette().color(foregroundRole());
    const QRect room = contentsRect();
    // The key holds all that the drawing uses. Going through quint32 keeps a negative y from
    // sign-extending over the x in the upper half.
    const PaintCache::Key key{displayedText(),
                              {pen.rgba64(), quint64(quint32(room.x())) << 32 | quint32(room.y()),
                               quint64(quint32(room.width())) << 32 | quint32(room.height())}};
    m_paintCache.paint(*this, key, [&](QPainter &p) {
        p.setPen(pen);
        p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, key.text);
    });
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Comparing with oneLine() means that replaced line breaks alone bring no tooltip.
    setToolTip(displayedText() == oneLine() ? QString() : boundedText(m_text, Qt::ElideRight));
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // invalidateOn() stands first so that it sees every change event, not just font changes.
    if (m_paintCache.invalidateOn(*event) && event->type() == QEvent::FontChange)
        textChanged(); // the elided text and its width depend on the font
}

void ElidedLabel::textChanged()
{
    // This must precede displayedText() below, which at an unchanged width would return the old
    // text.
    m_shownWidth = -1;
    m_paintCache.invalidate();
    setToolTip(displayedText() == oneLine() ? QString() : boundedText(m_text, Qt::ElideRight));
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
        QAccessibleTextUpdateEvent changed(this, 0, QString(), m_text);
        QAccessible::updateAccessibility(&changed);
    }
}
