/*
 * Turns the outcome of a link into desktop notifications. linkHandled() either shows an error at
 * once or, when the pairing model is working, sets m_following; the end of that work then leads to
 * pairingEnded(), which clears the flag and shows the result. Work that ends while the flag is
 * unset is not announced. Whether the panel is open is asked afresh at both points, since the user
 * can open or close it in between.
 */
#include "app/LinkNotifications.h"

#include "pairing/PairingLink.h"
#include "pairing/PairingService.h"
#include "platform/DesktopNotifier.h"

namespace {

QString bounded(QStringView text)
{
    if (text.size() <= LinkNotifications::kMaxChars)
        return text.toString();
    // A cut between the two halves of a surrogate pair would leave a broken character. With a high
    // surrogate at index 999, the text keeps 999 units instead of 1000; the ellipsis is added on
    // top.
    qsizetype cut = LinkNotifications::kMaxChars;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.first(cut).toString() + QChar(0x2026);
}

} // namespace

LinkNotifications::LinkNotifications(PairingService &pairing, DesktopNotifier &notifier,
                                     std::function<bool()> panelOpen, QObject *parent)
    : QObject(parent), m_pairing(pairing), m_notifier(notifier), m_panelOpen(std::move(panelOpen))
{
    connect(&m_pairing, &PairingService::isWorkingChanged, this, [this] {
        if (m_following && !m_pairing.isWorking())
            pairingEnded();
    });
}

void LinkNotifications::linkHandled(const QString &link)
{
    if (m_panelOpen())
        return; // the panel shows it
    if (parsePairingLink(link).kind == ParsedPairingLink::Kind::Accepted) {
        // Without work under way no later change would come to replace "Pairing…", and the
        // notification would stay as it is.
        if (!m_pairing.isWorking())
            return;
        m_following = true;
        m_notifier.show(QStringLiteral("Pairing\u2026"), QString());
        return;
    }
    if (const std::optional<QString> error = m_pairing.lastError())
        showText(*error);
}

void LinkNotifications::pairingEnded()
{
    m_following = false;
    if (m_panelOpen()) {
        m_notifier.close(); // the panel shows how it ended
        return;
    }
    if (const std::optional<QString> error = m_pairing.lastError())
        showText(*error);
    else
        showText(m_pairing.status(), true); // "Paired ✓ — registered: …" and the tool's first line
}

void LinkNotifications::showText(const QString &text, bool bodyFirstLineOnly)
{
    // "Failed\nline a\nline b\n" gives the summary "Failed" and the body "line a\nline b", or just
    // "line a" with bodyFirstLineOnly. The views point into `text`; bounded() makes the copies
    // that are passed on.
    const QStringView all(text);
    const qsizetype lineEnd = all.indexOf(u'\n');
    const QStringView summary = lineEnd < 0 ? all : all.first(lineEnd);
    QStringView body = lineEnd < 0 ? QStringView() : all.sliced(lineEnd + 1);
    if (const qsizetype bodyEnd = body.indexOf(u'\n'); bodyFirstLineOnly && bodyEnd >= 0)
        body = body.first(bodyEnd);
    while (body.endsWith(u'\n'))
        body.chop(1);
    m_notifier.show(bounded(summary), bounded(body));
}
