#include "panel/WrappingLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <limits>

namespace {

/// The shown text as QTextLayout reads it: every line break becomes a line
/// separator (a CR before an LF becomes a zero-width space), one unit for one
/// unit, so positions in both are the same.
QString layoutText(const QString &shown)
{
    QString text = shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == QChar(QChar::ParagraphSeparator))
            text[i] = QChar(QChar::LineSeparator);
        else if (c == u'\r')
            text[i] = (i + 1 < text.size() && text.at(i + 1) == u'\n')
                          ? QChar(0x200B)
                          : QChar(QChar::LineSeparator);
    }
    return text;
}

/// What assistive technology reads of the label: a static text, the shown text.
class WrappingLabelAccessible : public QAccessibleWidget
{
public:
    explicit WrappingLabelAccessible(WrappingLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<WrappingLabel *>(widget())->shownText();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (className == QLatin1String("WrappingLabel") && object->isWidgetType())
        return new WrappingLabelAccessible(static_cast<WrappingLabel *>(object));
    return nullptr;
}

} // namespace

WrappingLabel::WrappingLabel(QWidget *parent) : QWidget(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setForegroundRole(QPalette::WindowText);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    setSelectable(false);
}

QString WrappingLabel::boundedText(const QString &text)
{
    if (text.size() <= kMaxShownChars)
        return text;
    qsizetype cut = kMaxShownChars;
    if (text.at(cut - 1).isHighSurrogate()) // never split a character
        --cut;
    return text.first(cut) + QChar(0x2026);
}

void WrappingLabel::setText(const QString &text)
{
    // The same text again is common (every update of the panel sets every
    // label); compare the cheap way first so a huge text is not scanned.
    if (text.constData() == m_text.constData() && text.size() == m_text.size())
        return;
    if (text.size() == m_text.size() && text == m_text)
        return;
    m_text = text;
    const QString shown = boundedText(text);
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_anchor = m_cursor = 0;
    m_layout.setText(layoutText(m_shown));
    invalidateMetrics();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void WrappingLabel::setSelectable(bool selectable)
{
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (!selectable && m_anchor != m_cursor) {
        m_anchor = m_cursor = 0;
        update();
    }
}

Qt::TextInteractionFlags WrappingLabel::textInteractionFlags() const
{
    return m_selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                        : Qt::NoTextInteraction;
}

qreal WrappingLabel::layOut(QTextLayout &layout, int width) const
{
    layout.setFont(font());
    qreal y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return std::max<qreal>(y, fontMetrics().lineSpacing());
}

QTextLayout &WrappingLabel::layoutAt(int width) const
{
    // One layout, kept for the last width asked: the height for the panel's
    // width and the paint at that width share it.
    if (m_layoutWidth != width) {
        m_layoutHeight = int(std::ceil(layOut(m_layout, width)));
        m_layoutWidth = width;
    }
    return m_layout;
}

QTextLayout &WrappingLabel::currentLayout() const
{
    return layoutAt(width());
}

int WrappingLabel::heightForWidth(int width) const
{
    for (const HeightAt &known : m_heights) {
        if (known.width == width)
            return known.height;
    }
    layoutAt(width);
    m_heights[m_nextHeight] = {width, m_layoutHeight};
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return m_layoutHeight;
}

QSize WrappingLabel::sizeHint() const
{
    if (m_idealWidth < 0) {
        // The widest line when nothing wraps but the text's own line breaks.
        // At that width each of them takes exactly one line, so no layout is needed.
        const QFontMetricsF fm(font());
        qreal widest = 0;
        int lines = 0;
        for (const QStringView line :
             QStringView(m_layout.text()).split(QChar(QChar::LineSeparator))) {
            widest = std::max(widest, fm.horizontalAdvance(line.toString()));
            ++lines;
        }
        m_idealWidth = int(std::ceil(widest)) + 1;
        m_idealHeight = int(std::ceil(std::max(1, lines) * fm.lineSpacing()));
    }
    return {m_idealWidth, m_idealHeight};
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const int width = std::min(sizeHint().width(), fm.horizontalAdvance(QLatin1Char('M')) * 3);
    return {width, fm.height()};
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    const QColor pen = palette().color(foregroundRole());
    if (m_anchor == m_cursor) {
        // The text alone, the same until the text, font, width or colour change.
        m_paintCache.paint(*this, {{}, {pen.rgba64()}}, [this, pen](QPainter &p) {
            p.setPen(pen);
            currentLayout().draw(&p, QPointF(0, 0));
        });
        return;
    }
    QPainter p(this);
    p.setPen(pen);
    QTextLayout::FormatRange range;
    range.start = int(selectionStart());
    range.length = int(selectionEnd() - selectionStart());
    range.format.setBackground(palette().brush(QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::HighlightedText));
    currentLayout().draw(&p, QPointF(0, 0), {range});
}

void WrappingLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        invalidateMetrics();
    else if (event->type() == QEvent::StyleChange || event->type() == QEvent::LayoutDirectionChange)
        m_paintCache.invalidate();
}

qsizetype WrappingLabel::positionAt(const QPoint &point) const
{
    const QTextLayout &layout = currentLayout();
    if (layout.lineCount() == 0)
        return 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (point.y() < line.y() + line.height() || i == layout.lineCount() - 1)
            return line.xToCursor(point.x());
    }
    return 0;
}

QRect WrappingLabel::cursorRect(qsizetype position) const
{
    const QTextLayout &layout = currentLayout();
    const QTextLine line = layout.lineForTextPosition(int(position));
    if (!line.isValid())
        return {0, 0, 1, fontMetrics().height()};
    const int x = int(line.cursorToX(int(position)));
    return QRect(x, int(line.y()), 1, int(std::ceil(line.height())));
}

void WrappingLabel::mousePressEvent(QMouseEvent *event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_selecting = true;
    m_anchor = m_cursor = positionAt(event->position().toPoint());
    update();
}

void WrappingLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_cursor = positionAt(event->position().toPoint());
    update();
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selecting) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_cursor = positionAt(event->position().toPoint());
    update();
}

QString WrappingLabel::selectedText() const
{
    if (selectionStart() == 0 && selectionEnd() == m_shown.size())
        return m_text; // all of it, including what is not shown
    return m_shown.sliced(selectionStart(), selectionEnd() - selectionStart());
}

void WrappingLabel::copySelection() const
{
    if (m_anchor != m_cursor)
        QGuiApplication::clipboard()->setText(selectedText());
}

void WrappingLabel::selectAll()
{
    m_anchor = 0;
    m_cursor = m_shown.size();
    update();
}

void WrappingLabel::keyPressEvent(QKeyEvent *event)
{
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WrappingLabel::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_selectable) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("&Copy"), this, &WrappingLabel::copySelection);
    copy->setEnabled(m_anchor != m_cursor);
    menu.addAction(tr("Select All"), this, &WrappingLabel::selectAll);
    menu.exec(event->globalPos());
}

void WrappingLabel::invalidateMetrics()
{
    m_layoutWidth = -1;
    m_heights.fill({});
    m_idealWidth = -1;
    m_paintCache.invalidate();
    updateGeometry();
}
