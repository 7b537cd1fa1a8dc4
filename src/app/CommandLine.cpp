/*
 * Turns the program's arguments into a CommandLine value and builds the usage and version texts.
 * The argc/argv overload decodes the arguments and passes them to the QStringList overload, which
 * sets up a fresh Parser, reads the options and then checks which of them go together. Mistakes
 * come back as text in the error field; nothing here prints or exits. hideLinks() needs a parsed
 * CommandLine, because it finds the links in argv by their text.
 */
#include "app/CommandLine.h"

#include "platform/ProcessSetup.h"
#include "updates/UpdateChecker.h"

#include <QCommandLineParser>
#include <QSet>

namespace {

// Keeps the option objects beside the parser that registers them, so parseCommandLine() queries
// isSet() and values() with the same objects. Help and version are ordinary options here, so
// asking for them only sets a flag.
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption status{
        QStringLiteral("status"),
        QStringLiteral("Print the panel as text once pending work has finished, then exit.")};
    QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QStringLiteral("With --status: give up waiting after this many seconds (default 30)."),
        QStringLiteral("seconds")};
    QCommandLineOption diagnose{
        QStringLiteral("diagnose"),
        QStringLiteral("Print the desktop's tray, notification and session facts for a problem "
                       "report, then exit.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and build number.")};

    Parser()
    {
        parser.setApplicationDescription(QStringLiteral("VYRE Desktop Runner"));
        parser.addOption(status);
        parser.addOption(timeout);
        parser.addOption(diagnose);
        parser.addOption(help);
        parser.addOption(version);
        parser.addPositionalArgument(QStringLiteral("link"),
                                     QStringLiteral("vyre:// links to open."),
                                     QStringLiteral("[LINK…]"));
    }
};

} // namespace

QString commandLineUsage()
{
    // The parser names the program by the application object's first
    // argument, or by a placeholder before that object exists (as here, when
    // main answers --help): the usage line names the program itself.
    QString text = Parser().parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    // Index of the space after the program name. For "Usage: x [options]" it is 8, so one
    // character is replaced from index 7, the length of "Usage: ". The match must lie on the first
    // line; otherwise the text is returned as it came.
    const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
    const qsizetype lineEnd = text.indexOf(u'\n');
    if (text.startsWith(usage) && options > 0 && (lineEnd < 0 || options < lineEnd))
        text.replace(usage.size(), options - usage.size(), QStringLiteral("vyre-runner"));
    return text;
}

QString versionText()
{
    return QStringLiteral("vyre-runner %1 (build %2)")
        .arg(QStringLiteral(VYRE_VERSION), UpdateChecker::currentBuildText());
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    Parser p;
    CommandLine out;
    // parse() reports an unknown option or a missing value through its result, where process()
    // would end the program itself.
    if (!p.parser.parse(arguments)) {
        out.error = p.parser.errorText();
        return out;
    }
    out.help = p.parser.isSet(p.help);
    out.version = p.parser.isSet(p.version);
    out.status = p.parser.isSet(p.status);
    out.links = p.parser.positionalArguments();
    out.diagnose = p.parser.isSet(p.diagnose);
    // --timeout is not tested here: "--diagnose --timeout 5" passes this check and is refused
    // below, because --status is absent.
    if (out.diagnose && (out.status || !out.links.isEmpty())) {
        out.error = QStringLiteral("--diagnose takes no links and no other option.");
        return out;
    }
    if (p.parser.isSet(p.timeout)) {
        const QStringList values = p.parser.values(p.timeout);
        bool ok = false;
        // isSet() guarantees at least one value, so constLast() has an element to read. Giving
        // --timeout twice is refused below instead of letting the last one win. "1.5" fails the
        // conversion, 86400 is accepted and 86401 is not.
        const int seconds = values.constLast().toInt(&ok);
        if (!out.status) {
            out.error = QStringLiteral("--timeout only applies to --status.");
        } else if (values.size() != 1 || !ok || seconds < 1 ||
                   seconds > CommandLine::kMaxTimeoutSeconds) {
            out.error = QStringLiteral("--timeout needs a whole number of seconds from 1 to %1.")
                            .arg(CommandLine::kMaxTimeoutSeconds);
        } else {
            out.timeoutSeconds = seconds;
        }
    }
    return out;
}

CommandLine parseCommandLine(int argc, char **argv)
{
    // argv[0] is kept, because the parser takes the first entry as the program name and skips it.
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(arguments);
}

void hideLinks(const CommandLine &cl, int argc, char **argv)
{
    // The arguments are decoded with fromLocal8Bit(), as they were for parsing, so the texts
    // compare equal. A link given twice is matched at both places.
    const QSet<QString> links(cl.links.cbegin(), cl.links.cend());
    processSetup::hideArguments(argc, argv, [&links](const char *arg) {
        return links.contains(QString::fromLocal8Bit(arg));
    });
}
