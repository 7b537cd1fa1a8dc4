#pragma once

#include <QTextEdit>

/// A plain-text label that always shows its whole text: it wraps at word
/// boundaries, or anywhere inside a word too long for the line, and asks for
/// exactly the height the text needs at the width it is given. Optionally the
/// user can select and copy the text. It never interprets markup.
class WrappingLabel : public QTextEdit
{
    Q_OBJECT

public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }

    void setSelectable(bool selectable);
    bool isSelectable() const { return m_selectable; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void invalidateMetrics();

    QString m_text;
    bool m_selectable = false;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};
