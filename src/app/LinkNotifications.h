#pragma once

#include <QObject>
#include <QString>

#include <functional>

class DesktopNotifier;
class PairingService;

/// Answers where the user is for links opened outside the panel while the
/// panel is closed: one desktop notification that follows the pairing the
/// link started ("Pairing…", then the panel's pairing line with the tool's
/// first status line, or the panel's red error text), and for a link that
/// starts nothing, the error line the panel shows for it. The texts are the
/// panel's own (tokens redacted as there). While the panel is open nothing is
/// shown; a pairing that ends with the panel open takes its notification away.
class LinkNotifications : public QObject
{
    Q_OBJECT

public:
    /// The most characters a notification carries of each text; the pairing model keeps all of it.
    static constexpr qsizetype kMaxChars = 1000;

    LinkNotifications(PairingService &pairing, DesktopNotifier &notifier,
                      std::function<bool()> panelOpen, QObject *parent = nullptr);

    /// Call right after `link` was handed to the pairing model.
    void linkHandled(const QString &link);

private:
    void pairingEnded();
    /// Shows `text`: its first line as the summary, the lines after it (or
    /// only the first of them) as the body.
    void showText(const QString &text, bool bodyFirstLineOnly = false);

    PairingService &m_pairing;
    DesktopNotifier &m_notifier;
    std::function<bool()> m_panelOpen;
    bool m_following = false;
};
