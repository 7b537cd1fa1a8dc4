// Stand-in for the moku-mcp helper tool, for demos and tests.
//
// It honours the command contract the desktop runner relies on and keeps a
// small state in a folder: $MOKU_STATE_DIR, else $XDG_STATE_HOME/moku-mcp
// (~/.local/state/moku-mcp). Every run is appended to runs.jsonl there, with
// the two pairing variables; a pairing token is never written, only its
// SHA-256 digest.
//
//   moku-mcp status
//   moku-mcp activate TOKEN              (MOKU_DEVICE_ID, MOKU_TRANSACTION_ID)
//   moku-mcp register CLIENT_ID
//   moku-mcp runner-status
//   moku-mcp configure-watch --dir PATH [--bookmark BASE64]
//   moku-mcp watch                       (runs until stopped; the watch agent)

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

// Each process runs one command: main records the arguments, loads state.json and passes it to a
// handler whose return value becomes the exit code. Handlers that change something edit their own
// copy and write the whole object back, so keys set by other commands survive. cmdWatch instead
// reloads the state on each pass, so a folder configured by another process takes effect while it
// runs. Exit codes are 0 for success, 1 for state that cannot be written, 2 for a rejected value,
// 3 for not paired and 64 for a malformed command line.
const QStringList kClients{QStringLiteral("claude-desktop"), QStringLiteral("claude-code"),
                           QStringLiteral("codex"),          QStringLiteral("cursor"),
                           QStringLiteral("windsurf"),       QStringLiteral("vscode"),
                           QStringLiteral("antigravity")};

// One buffered stream is shared by the handlers. Text may stay in the buffer until a flush, which
// main does after the handler returns; cmdWatch runs on and so flushes for itself.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// An empty variable counts as unset. MOKU_STATE_DIR is used as it stands, while the other bases
// get a subfolder: XDG_STATE_HOME=/tmp/s gives /tmp/s/moku-mcp. The folder is created on each
// call; if that fails, it shows when a file in it is opened.
QString stateDir()
{
    QString dir = qEnvironmentVariable("MOKU_STATE_DIR");
    if (dir.isEmpty()) {
        QString base = qEnvironmentVariable("XDG_STATE_HOME");
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/state");
        dir = base + QStringLiteral("/moku-mcp");
    }
    QDir().mkpath(dir);
    return dir;
}

QString statePath(const QString &name)
{
    return stateDir() + u'/' + name;
}

// A missing, unreadable or malformed file gives an empty object, which the handlers read as not
// paired, nothing registered and no watched folder.
QJsonObject loadState()
{
    QFile file(statePath(QStringLiteral("state.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a watch process reading
// at the same time sees the old state or the new one, not half of it. A failed write makes commit
// return false, which is why write is not checked.
bool saveState(const QJsonObject &state)
{
    QSaveFile file(statePath(QStringLiteral("state.json")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(state).toJson());
    return file.commit();
}

void recordRun(const QStringList &args)
{
    QJsonArray recorded;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Index 1 is where activate takes its token. The entry becomes "sha256:" plus 64 hex
        // digits, so a test can still recognise a known token by hashing it the same way.
        if (i == 1 && args.first() == QLatin1String("activate")) {
            const QByteArray digest =
                QCryptographicHash::hash(args[i].toUtf8(), QCryptographicHash::Sha256).toHex();
            recorded.append(QStringLiteral("sha256:") + QString::fromLatin1(digest));
        } else {
            recorded.append(args[i]);
        }
    }
    QJsonObject run{{QStringLiteral("args"), recorded}};
    // A variable that is set but empty is recorded as an empty string; an unset one leaves its key
    // out.
    for (const char *name : {"MOKU_DEVICE_ID", "MOKU_TRANSACTION_ID"}) {
        if (qEnvironmentVariableIsSet(name))
            run.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    QFile file(statePath(QStringLiteral("runs.jsonl")));
    // Compact JSON keeps each run on a single line. If the log cannot be opened, the command still
    // goes ahead.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(run).toJson(QJsonDocument::Compact) + '\n');
}

int usage()
{
    err() << "usage: moku-mcp status | activate TOKEN | register CLIENT_ID | runner-status |\n"
             "       configure-watch --dir PATH [--bookmark BASE64] | watch\n";
    return 64;
}

int cmdStatus(const QJsonObject &state)
{
    const QJsonObject pairing = state.value(QStringLiteral("pairing")).toObject();
    if (pairing.isEmpty()) {
        out() << "Not paired. Open a vyre:// pairing link from the VYRE app.\n";
        return 3;
    }
    QStringList clients;
    for (const auto &v : state.value(QStringLiteral("registered")).toArray())
        clients << v.toString();
    const QString watched = state.value(QStringLiteral("watch_dir")).toString();
    out() << "Paired with device " << pairing.value(QStringLiteral("device")).toString() << '\n'
          << "MCP server registered with: "
          << (clients.isEmpty() ? QStringLiteral("none yet") : clients.join(QStringLiteral(", ")))
          << '\n'
          << "Watching: " << (watched.isEmpty() ? QStringLiteral("not configured") : watched)
          << '\n';
    return 0;
}

// Pairing again replaces the previous pairing as a whole but leaves the registered clients and the
// watched folder alone.
int cmdActivate(QJsonObject state, const QStringList &args)
{
    if (args.size() != 2)
        return usage();
    const QString token = args[1];
    const QString device = qEnvironmentVariable("MOKU_DEVICE_ID");
    const QString txn = qEnvironmentVariable("MOKU_TRANSACTION_ID");
    // An empty argument still counts towards the size check, so `activate ""` gets here and exits
    // with 2 rather than 64.
    if (token.isEmpty()) {
        err() << "activate: the pairing token is empty; generate a new link in the VYRE app\n";
        return 2;
    }
    if (device.isEmpty()) {
        err() << "activate: MOKU_DEVICE_ID is not set\n";
        return 2;
    }
    // The token is left out of the state. The transaction id is not required: when unset it is
    // stored as an empty string.
    state.insert(QStringLiteral("pairing"),
                 QJsonObject{{QStringLiteral("device"), device},
                             {QStringLiteral("transaction"), txn},
                             {QStringLiteral("paired_at"),
                              QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    if (!saveState(state)) {
        err() << "activate: cannot write state in " << stateDir() << '\n';
        return 1;
    }
    out() << "Activated: this desktop is paired with device " << device << '\n';
    return 0;
}

int cmdRegister(QJsonObject state, const QStringList &args)
{
    if (args.size() != 2)
        return usage();
    const QString client = args[1];
    if (!kClients.contains(client)) {
        err() << "register: unknown client '" << client << "'\n";
        return 2;
    }
    QJsonArray registered = state.value(QStringLiteral("registered")).toArray();
    // Registering a client twice keeps one entry and still reports success.
    if (!registered.contains(client))
        registered.append(client);
    state.insert(QStringLiteral("registered"), registered);
    if (!saveState(state)) {
        err() << "register: cannot write state in " << stateDir() << '\n';
        return 1;
    }
    out() << "registered " << client << " (moku-mcp tool server added)\n";
    return 0;
}

int cmdRunnerStatus(const QJsonObject &state)
{
    const bool paired = !state.value(QStringLiteral("pairing")).toObject().isEmpty();
    QJsonArray providers;
    if (paired) {
        providers.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("anthropic")},
                                     {QStringLiteral("capsule_present"), true}});
        providers.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("openai")},
                                     {QStringLiteral("capsule_present"), false}});
    }
    // The count of 1 matches the single provider above with capsule_present true. With no folder
    // configured, value() is undefined and QJsonObject drops the watch_dir key instead of storing
    // null.
    const QJsonObject status{
        {QStringLiteral("usable_key_count"), paired ? 1 : 0},
        {QStringLiteral("providers"), providers},
        {QStringLiteral("watch_dir"), state.value(QStringLiteral("watch_dir"))}};
    // A plain heading line precedes the JSON, so a reader has to skip it before parsing.
    out() << "moku-mcp runner-status\n"
          << QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact)) << '\n';
    return 0;
}

int cmdConfigureWatch(QJsonObject state, const QStringList &args)
{
    QString dir;
    QString bookmark;
    // Each option consumes its value through ++i. In `--dir /a --bookmark` the last option sits at
    // i = 3 with size 4, has no value and ends in usage(). A repeated option keeps its last value.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--bookmark") && i + 1 < args.size())
            bookmark = args[++i];
        else
            return usage();
    }
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) {
        err() << "configure-watch: --dir needs an absolute folder path\n";
        return 2;
    }
    if (!QFileInfo(dir).isDir()) {
        err() << "configure-watch: no such folder: " << dir << '\n';
        return 2;
    }
    state.insert(QStringLiteral("watch_dir"), dir);
    // Only whether a bookmark was given is stored; configuring again without one resets this to
    // false.
    state.insert(QStringLiteral("watch_bookmark"), !bookmark.isEmpty());
    if (!saveState(state)) {
        err() << "configure-watch: cannot write state in " << stateDir() << '\n';
        return 1;
    }
    out() << "watching " << dir << '\n';
    return 0;
}

// A signal handler may do very little safely, so it only sets this flag and the loop in cmdWatch
// does the clean-up.
volatile std::sig_atomic_t g_stop = 0;

int cmdWatch()
{
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    const QString pidFile = statePath(QStringLiteral("watch.pid"));
    {
        // The inner scope closes the file, so the process id is written out before "watch:
        // started" is announced.
        QFile file(pidFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    }
    // Kept in memory only: files already in the folder are reported on the first pass, and again
    // after a restart.
    QStringList seen;
    out() << "watch: started\n";
    out().flush();
    while (!g_stop) {
        const QString dir = loadState().value(QStringLiteral("watch_dir")).toString();
        if (!dir.isEmpty()) {
            const QStringList missions =
                QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &mission : missions) {
                if (seen.contains(mission))
                    continue;
                seen << mission;
                QFile log(statePath(QStringLiteral("missions.log")));
                if (log.open(QIODevice::WriteOnly | QIODevice::Append))
                    log.write((dir + u'/' + mission + u'\n').toUtf8());
                out() << "watch: mission " << mission << '\n';
                out().flush();
            }
        }
        // Ten short sleeps put about a second between scans, yet a stop request is noticed within
        // roughly 100 ms.
        for (int i = 0; i < 10 && !g_stop; ++i)
            QThread::msleep(100);
    }
    QFile::remove(pidFile);
    out() << "watch: stopped\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    // Recording comes before dispatch, so rejected and unknown commands are logged too; a run
    // without arguments is not.
    recordRun(args);
    const QString command = args.first();
    const QJsonObject state = loadState();
    int status;
    // Commands without operands are matched together with their size, so `status x` falls through
    // to usage(); the others check their own arguments.
    if (command == QLatin1String("status") && args.size() == 1)
        status = cmdStatus(state);
    else if (command == QLatin1String("activate"))
        status = cmdActivate(state, args);
    else if (command == QLatin1String("register"))
        status = cmdRegister(state, args);
    else if (command == QLatin1String("runner-status") && args.size() == 1)
        status = cmdRunnerStatus(state);
    else if (command == QLatin1String("configure-watch"))
        status = cmdConfigureWatch(state, args);
    else if (command == QLatin1String("watch") && args.size() == 1)
        status = cmdWatch();
    else
        status = usage();
    out().flush();
    err().flush();
    return status;
}
