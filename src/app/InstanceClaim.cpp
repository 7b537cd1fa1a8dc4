#include "app/InstanceClaim.h"

#include "app/CommandLine.h"
#include "instance/InstanceLog.h"
#include "instance/SingleInstance.h"

#include <QTextStream>

#include <algorithm>

namespace {

// Names on stderr each link of `links` at `positions` that was not forwarded.
void reportNotForwarded(const QStringList &links, const QList<int> &positions, quint32 maxBytes)
{
    QTextStream err(stderr);
    for (int at : positions) {
        const QString &link = links[at];
        // Enough of the start to recognise it, never its query: a pairing
        // token stays out of terminals and logs.
        const qsizetype query = link.indexOf(u'?');
        const qsizetype shown = std::min<qsizetype>(query < 0 ? link.size() : query, 32);
        const QString start =
            link.left(shown) + (shown < link.size() ? QStringLiteral("\u2026") : QString());
        err << "vyre-runner: link " << at + 1 << " of " << links.size() << " (\"" << start << "\", "
            << link.toUtf8().size()
            << " bytes) was not forwarded: the running instance takes links of up to " << maxBytes
            << " bytes.\n";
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
    case SingleInstance::Role::NoInstance:
        return "no instance runs";
    }
    return "?";
}

std::optional<int> report(const SingleInstance &instance, const CommandLine &cl,
                          SingleInstance::Role role)
{
    if (!instance.notice().isEmpty())
        QTextStream(stderr) << "vyre-runner: " << instance.notice() << '\n';
    reportNotForwarded(cl.links, instance.notForwarded(), SingleInstance::Options().maxLinkBytes);
    qCDebug(lcInstance).noquote() << "claim:" << roleName(role) << "with" << cl.links.size()
                                  << "link(s)," << instance.notForwarded().size()
                                  << "too long to forward"
                                  << (instance.errorString().isEmpty()
                                          ? QString()
                                          : QStringLiteral("; ") + instance.errorString());
    switch (role) {
    case SingleInstance::Role::Forwarded:
        return instance.notForwarded().isEmpty() ? 0 : 1;
    case SingleInstance::Role::ForwardFailed:
        QTextStream(stderr) << "vyre-runner: " << instance.errorString() << '\n';
        return 1;
    case SingleInstance::Role::Standalone:
        QTextStream(stderr) << "vyre-runner: " << instance.errorString()
                            << " (later starts cannot reach this one)\n";
        break;
    case SingleInstance::Role::Primary:
    case SingleInstance::Role::NoInstance:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> claimInstance(SingleInstance &instance, const CommandLine &cl)
{
    // Links from later starts wait until this start's own launch has run.
    instance.holdLinks();
    const SingleInstance::Role role = instance.claim(cl.links);
    return report(instance, cl, role);
}

std::optional<int> forwardToInstance(SingleInstance &instance, const CommandLine &cl)
{
    const SingleInstance::Role role = instance.forwardOnly(cl.links);
    if (role == SingleInstance::Role::NoInstance || role == SingleInstance::Role::Standalone)
        return std::nullopt;
    return report(instance, cl, role);
}
