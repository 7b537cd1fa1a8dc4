#pragma once

#include "panel/PaintCache.h"

#include <QToolButton>

class QMenu;

/// The IDE targets pull-down: a tool button whose closed form shows the
/// selection summary on one line, shortened at the end when the row is too
/// narrow, and whose menu holds one checkable item per target. The menu stays
/// open while items are toggled with the mouse or the keyboard.
/// For assistive technology its name is "IDE targets" and its description
/// the summary.
class TargetsMenuButton : public QToolButton
{
    Q_OBJECT

public:
    /// The accessible name.
    static inline const QString kAccessibleName = QStringLiteral("IDE targets");

    explicit TargetsMenuButton(QWidget *parent = nullptr);

    void setSummary(const QString &summary);
    QString summary() const { return text(); }
    /// The summary as drawn at the current width.
    QString displayedSummary() const;

    QMenu *targetsMenu() const { return m_menu; }

    /// Room for the summary and, beside it, the style's menu arrow.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    /// Draws from an image kept per state until the summary, font, palette,
    /// style or size change.
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int textRoom() const;
    /// The width kept clear of text at the trailing edge, where the style draws the arrow.
    int arrowRoom() const;

    QMenu *m_menu;
    PaintCache m_paintCache{4};
    // A button went down on a toggleable item of the open menu (the press was
    // taken from the menu); a release without one (the end of the click that
    // opened the menu) toggles nothing, as in QMenu.
    bool m_pressedInMenu = false;
};
