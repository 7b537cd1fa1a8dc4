/*
 * Claims the single instance with the links of the command line and turns the outcome into an exit
 * status, or into no value for a start that goes on. claimInstance() makes the claim first,
 * because report() reads the notice, the error text and the list of links not forwarded from the
 * instance afterwards. Messages for the user go to stderr, and a summary goes to the debug log.
 */
#include "app/InstanceClaim.h"

#include "app/CommandLine.h"
#include "instance/InstanceLog.h"
#include "instance/LinkHandover.h"
#include "instance/SingleInstance.h"

#include <QTextStream>

namespace {

// Names on stderr each link of `links` at `positions` that was not forwarded.
void reportNotForwarded(const QStringList &links, const QList<int> &positions, quint32 maxBytes)
{
    // The positions are indexes into `links`, so this must be the same list that was given to
    // claim().
    for (int at : positions) {
        QTextStream(stderr) << handoverTexts::kPrefix
                            << QString::fromUtf8(
                                   handoverTexts::notForwarded(links[at].toUtf8().toStdString(), at,
                                                               int(links.size()), maxBytes))
                            << '\n';
    }
}

const char *roleName(SingleInstance::Role role)
{
    switch (role) {
    case SingleInstance::Role::Primary:
        return "this start is the instance";
    case SingleInstance::Role::Forwarded:
        return "links handed to the running instance";
    case SingleInstance::Role::ForwardFailed:
        return "the running instance did not take the links";
    case SingleInstance::Role::Standalone:
        return "standalone";
    }
    // Reached only for a value outside the enumeration. With no default case above, compilers can
    // warn when a new role is not handled.
    return "?";
}

std::optional<int> report(const SingleInstance &instance, const CommandLine &cl,
                          SingleInstance::Role role)
{
    if (!instance.notice().isEmpty())
        QTextStream(stderr) << handoverTexts::kPrefix << instance.notice() << '\n';
    reportNotForwarded(cl.links, instance.notForwarded(), SingleInstance::Options().maxLinkBytes);
    // Links are counted here, not printed, since a link can carry a pairing token.
    qCDebug(lcInstance).noquote().nospace()
        << "claim: " << roleName(role) << " with " << cl.links.size() << " link(s), "
        << instance.notForwarded().size() << " too long to forward"
        << (instance.errorString().isEmpty() ? QString()
                                             : QStringLiteral("; ") + instance.errorString());
    switch (role) {
    case SingleInstance::Role::Forwarded:
        // One link too long to forward is enough for status 1, even if the others were handed
        // over: with three links and one left out, the start still ends with 1.
        return instance.notForwarded().isEmpty() ? 0 : 1;
    case SingleInstance::Role::ForwardFailed:
        QTextStream(stderr) << handoverTexts::kPrefix << instance.errorString() << '\n';
        return 1;
    case SingleInstance::Role::Standalone:
        QTextStream(stderr) << handoverTexts::kPrefix << instance.errorString()
                            << " (later starts cannot reach this one)\n";
        break;
    case SingleInstance::Role::Primary:
        break;
    }
    // Primary and Standalone both arrive here and go on; the latter has only printed its warning.
    return std::nullopt;
}

} // namespace

std::optional<int> claimInstance(SingleInstance &instance, const CommandLine &cl)
{
    const SingleInstance::Role role = instance.claim(cl.links);
    return report(instance, cl, role);
}
