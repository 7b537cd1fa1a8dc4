#pragma once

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

private:
    bool m_compact = false;
};
