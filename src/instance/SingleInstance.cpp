#include "instance/SingleInstance.h"

#include "instance/InstanceLog.h"
#include "instance/LinkMessage.h"
#include "platform/LocalSocket.h"
#include "platform/PrivateFolders.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <vector>

namespace {

constexpr char kAck = 'K';

QByteArray newTicket()
{
    QByteArray ticket(LinkMessage::kTicketBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(ticket.data()),
                                          LinkMessage::kTicketBytes / 4);
    return ticket;
}

/// The file whose removal hands over the links sent with `ticket`: the
/// sender makes it, the instance that takes the links removes it.
QString ticketFilePath(const QString &dir, const QString &name, const QByteArray &ticket)
{
    return QDir(dir).filePath(name + QStringLiteral(".ticket-") +
                              QString::fromLatin1(ticket.toHex()));
}

} // namespace

/// The listening side, living on the instance's own thread: accepts, reads
/// and checks clients, takes their tickets and hands the links on.
class SingleInstance::Server : public QObject
{
public:
    using Take = std::function<void(const QStringList &)>;

    Server(const Options &options, QString dir, Take take)
        : m_options(options), m_dir(std::move(dir)), m_take(std::move(take))
    {
    }

    bool listen(const QString &path, QString *error)
    {
        // We hold the lock, so a socket file left here belongs to a dead
        // instance; listen() replaces it.
        if (!m_server.listen(path)) {
            *error = m_server.errorString();
            return false;
        }
        qCDebug(lcInstance) << "listening on" << path;
        m_listening = new QSocketNotifier(m_server.descriptor(), QSocketNotifier::Read, this);
        connect(m_listening, &QSocketNotifier::activated, this, [this] { accept(); });
        m_pause = new QTimer(this);
        m_pause->setSingleShot(true);
        connect(m_pause, &QTimer::timeout, m_listening, [this] { m_listening->setEnabled(true); });
        return true;
    }

    void shutDown()
    {
        const auto clients = std::move(m_clients);
        m_clients.clear();
        for (const auto &[id, client] : clients) {
            delete client->notifier; // before its descriptor closes
            delete client->deadline;
        }
        delete m_listening;
        m_listening = nullptr;
        delete m_pause;
        m_pause = nullptr;
        m_server.close();
    }

private:
    struct Client
    {
        LocalSocket socket;
        LinkMessage::Reader reader;
        QSocketNotifier *notifier = nullptr;
        QTimer *deadline = nullptr;
        bool answered = false;
        bool heard = false; ///< it has sent something: the whole read time applies
    };

    void accept()
    {
        for (;;) {
            LocalSocket socket = m_server.accept();
            if (!socket.isOpen()) {
                if (m_server.error() != 0) {
                    // Out of descriptors or memory: the connection stays
                    // queued, so try again a little later rather than spin.
                    m_listening->setEnabled(false);
                    m_pause->start(100);
                }
                return;
            }
            if (!localPeerIsThisUser(socket.descriptor())) {
                qCDebug(lcInstance) << "client turned away: another user";
                continue; // closed as it goes
            }
            // A client that has gone frees its place now, not only when its
            // own notifier's turn comes later in this pass of the loop.
            if (int(m_clients.size()) >= m_options.maxPendingClients)
                readFromAll();
            // Still full: the oldest client goes, so clients that never finish
            // (or never start) their message cannot shut a real start out.
            // One already answered goes first: it has its answer.
            while (!m_clients.empty() && int(m_clients.size()) >= m_options.maxPendingClients)
                drop(oldestClient(), "too many pending");
            const quint64 id = ++m_lastId;
            auto client = std::make_unique<Client>(Client{
                std::move(socket), LinkMessage::Reader(m_options.maxLinks, m_options.maxLinkBytes),
                nullptr, nullptr, false, false});
            client->notifier =
                new QSocketNotifier(client->socket.descriptor(), QSocketNotifier::Read, this);
            connect(client->notifier, &QSocketNotifier::activated, this,
                    [this, id] { readFrom(id); });
            client->deadline = new QTimer(this);
            client->deadline->setSingleShot(true);
            connect(client->deadline, &QTimer::timeout, this, [this, id] {
                const auto found = m_clients.find(id);
                if (found == m_clients.end())
                    return;
                const Client &c = *found->second;
                drop(id, c.answered ? "still open after its answer"
                         : c.heard  ? "too slow (message not whole in time)"
                                    : "too slow (nothing sent in time)");
            });
            // Until its first byte only a short while: a start writes its
            // message as soon as it is connected.
            client->deadline->start(std::min(m_options.firstByteTimeoutMs, m_options.readTimeoutMs));
            m_clients.emplace(id, std::move(client));
            qCDebug(lcInstance) << "client" << id << "accepted," << m_clients.size() << "pending";
            readFrom(id);
        }
    }

    // The client to turn away when the server is full: the oldest one
    // answered, else the oldest of all (ids grow with each connection).
    quint64 oldestClient() const
    {
        for (const auto &[id, client] : m_clients) {
            if (client->answered)
                return id;
        }
        return m_clients.begin()->first;
    }

    void readFromAll()
    {
        std::vector<quint64> ids;
        ids.reserve(m_clients.size());
        for (const auto &[id, client] : m_clients)
            ids.push_back(id);
        for (const quint64 id : ids)
            readFrom(id); // may drop it
    }

    void readFrom(quint64 id)
    {
        const auto found = m_clients.find(id);
        if (found == m_clients.end())
            return;
        Client &c = *found->second;
        if (c.answered) {
            // Nothing more is expected: discard what comes, until the close.
            for (;;) {
                const LocalSocket::Read got = c.socket.read(m_scratch, sizeof m_scratch);
                if (got.status == LocalSocket::Read::Status::NothingYet)
                    return;
                if (got.status != LocalSocket::Read::Status::Data)
                    return drop(id, "closed after its answer");
            }
        }
        // Read only what the current field needs, so a client can make us hold
        // no more than one link's bytes.
        while (c.reader.state() == LinkMessage::Reader::State::NeedMore) {
            const qint64 want = std::min<qint64>(c.reader.wanted(), sizeof m_scratch);
            const LocalSocket::Read got = c.socket.read(m_scratch, want);
            switch (got.status) {
            case LocalSocket::Read::Status::Data:
                if (!c.heard) {
                    c.heard = true;
                    c.deadline->start(m_options.readTimeoutMs);
                }
                c.reader.feed(QByteArrayView(m_scratch, got.bytes));
                continue;
            case LocalSocket::Read::Status::NothingYet:
                return; // wait for the rest
            case LocalSocket::Read::Status::EndOfStream:
            case LocalSocket::Read::Status::Failed:
                return drop(id, "gone before its message was whole");
            }
        }
        switch (c.reader.state()) {
        case LinkMessage::Reader::State::NeedMore:
            return; // wait for the rest
        case LinkMessage::Reader::State::Malformed:
            return drop(id, "malformed message");
        case LinkMessage::Reader::State::Complete:
            break;
        }
        // The links are ours only if we remove the sender's ticket; when it is
        // gone the sender has withdrawn them (or the message was taken before).
        if (removeFile(ticketFilePath(m_dir, m_options.name, c.reader.ticket())) !=
            Removal::Removed)
            return drop(id, "ticket gone (links withdrawn or already taken)");
        // Queue the links first, then answer: a 'K' always means taken. The
        // deadline still bounds how long the client may stay. A client that
        // has gone already misses only the answer.
        c.answered = true;
        qCDebug(lcInstance) << "client" << id << "taken:" << c.reader.links().size() << "link(s)";
        m_take(c.reader.links());
        c.socket.writeAll(QByteArrayView(&kAck, 1), QDeadlineTimer(0));
    }

    /// Closes client `id`; `why` is for the debug line.
    void drop(quint64 id, const char *why)
    {
        const auto found = m_clients.find(id);
        if (found == m_clients.end())
            return;
        qCDebug(lcInstance) << "client" << id << "gone:" << why;
        const std::unique_ptr<Client> client = std::move(found->second);
        m_clients.erase(found);
        // Either may be the one calling: both go once control is back in
        // the loop, and neither fires again before.
        client->notifier->setEnabled(false);
        client->notifier->deleteLater();
        client->deadline->stop();
        client->deadline->deleteLater();
    } // the connection closes here

    const Options m_options;
    const QString m_dir;
    const Take m_take;
    LocalServer m_server;
    QSocketNotifier *m_listening = nullptr;
    QTimer *m_pause = nullptr;
    quint64 m_lastId = 0;
    std::map<quint64, std::unique_ptr<Client>> m_clients;
    char m_scratch[16 * 1024];
};

SingleInstance::SingleInstance(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

SingleInstance::~SingleInstance()
{
    // Stop listening before the lock goes, so a new start never finds a lock
    // free while the old socket still answers. The server shuts down on its
    // own thread as that thread's loop ends.
    if (m_thread) {
        serve(); // a thread still waiting ends at once
        m_thread->quit();
        m_thread->wait();
        m_shutDown.get_future().wait(); // ordered after the thread's last writes
        delete m_server;
        delete m_thread;
    }
}

void SingleInstance::serve()
{
    if (m_serving) {
        m_serving->set_value();
        m_serving.reset();
    }
}

QString SingleInstance::socketPath() const
{
    return m_dir.isEmpty() ? QString()
                           : QDir(m_dir).filePath(m_options.name + QLatin1String(instanceFiles::kSocketSuffix));
}

QString SingleInstance::ticketPath(const QByteArray &ticket) const
{
    return ticketFilePath(m_dir, m_options.name, ticket);
}

QByteArray SingleInstance::encodeMessage(const QByteArray &ticket, const QStringList &links)
{
    return LinkMessage::encode(ticket, links);
}

void SingleInstance::holdLinks()
{
    m_holding = true;
}

void SingleInstance::releaseLinks()
{
    m_holding = false;
    while (!m_held.empty() && !m_holding) {
        const QStringList links = std::move(m_held.front());
        m_held.pop_front();
        Q_EMIT linksReceived(links);
    }
}

void SingleInstance::take(const QStringList &links)
{
    // Called on the server thread. The queue (not the event) carries the
    // links, so their order is the order they were taken in.
    {
        const std::lock_guard<std::mutex> lock(m_takenMutex);
        m_taken.push_back(links);
    }
    QMetaObject::invokeMethod(this, "deliverTaken", Qt::QueuedConnection);
}

void SingleInstance::deliverTaken()
{
    for (;;) {
        QStringList links;
        {
            const std::lock_guard<std::mutex> lock(m_takenMutex);
            if (m_taken.empty())
                return;
            links = std::move(m_taken.front());
            m_taken.pop_front();
        }
        if (m_holding || !m_held.empty())
            m_held.push_back(std::move(links));
        else
            Q_EMIT linksReceived(links);
    }
}

SingleInstance::Role SingleInstance::claim(const QStringList &links)
{
    return claimOrForward(links, true);
}

SingleInstance::Role SingleInstance::forwardOnly(const QStringList &links)
{
    return claimOrForward(links, false);
}

SingleInstance::Role SingleInstance::claimOrForward(const QStringList &links, bool becomeInstance)
{
    if (m_server)
        return Role::Primary;
    if (m_options.dir) {
        m_dir = *m_options.dir;
    } else if (const std::optional<RuntimeFolder> folder = privateRuntimeDir()) {
        m_dir = folder->path;
        if (folder->fallback)
            m_notice =
                tr("XDG_RUNTIME_DIR is not usable; the instance socket is in %1.").arg(m_dir);
    }
    if (m_dir.isEmpty() || !isPrivateDirectory(m_dir)) {
        m_dir.clear();
        if (!m_options.dir && foreignHome())
            m_error = tr("The home folder %1 belongs to another user, and nothing is created in "
                         "it; running on its own.")
                          .arg(QFile::decodeName(qgetenv("HOME")));
        else
            m_error = tr("No private folder for the instance socket; running on its own.");
        return Role::Standalone;
    }
    // No socket can have a path that its address cannot hold: no start could
    // reach another, so each runs on its own, at once.
    if (const qsizetype most = LocalSocket::longestPath();
        QFile::encodeName(socketPath()).size() > most) {
        m_error = tr("The instance socket path %1 is too long for a socket address (at most %2 "
                     "bytes); running on its own.")
                      .arg(socketPath())
                      .arg(most);
        return Role::Standalone;
    }
    const QString lockPath = QDir(m_dir).filePath(m_options.name + QLatin1String(instanceFiles::kLockSuffix));

    // Links too long to send are left out and named by the caller; the first
    // start handles every link itself, whatever its length.
    QStringList fitting;
    m_notForwarded.clear();
    for (int i = 0; i < links.size(); ++i) {
        if (quint32(links[i].toUtf8().size()) > m_options.maxLinkBytes)
            m_notForwarded << i;
        else
            fitting << links[i];
    }

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        switch (forward(fitting, !links.isEmpty())) {
        case Forward::Sent:
            return Role::Forwarded;
        case Forward::Failed:
            return Role::ForwardFailed;
        case Forward::NoInstance:
            break;
        }
        // Held for the whole life of the instance; the system drops it when
        // the holder ends, however it ends.
        const FileLock::Result locked = m_lock.tryLock(lockPath);
        if (locked == FileLock::Result::Locked) {
            m_notForwarded.clear();
            if (!becomeInstance) {
                m_lock.unlock();
                return Role::NoInstance;
            }
            return listen() ? Role::Primary : Role::Standalone;
        }
        if (locked == FileLock::Result::Failed) {
            m_error = tr("Cannot use the instance lock %1: %2; running on its own.")
                          .arg(lockPath, systemErrorText(m_lock.error()));
            return Role::Standalone;
        }
        // Another start holds the lock and is about to listen.
        if (waited.hasExpired(m_options.startupWaitMs)) {
            m_error = tr("VYRE Desktop Runner is starting or stuck and did not take the links.");
            return Role::ForwardFailed;
        }
        QThread::msleep(50);
    }
}

SingleInstance::Forward SingleInstance::forward(const QStringList &links, bool hadLinks)
{
    if (links.isEmpty()) {
        // Every link was too long: only find out whether an instance runs, and
        // do not open its panel as if started without links.
        return forwardBatch({}, hadLinks);
    }
    for (qsizetype at = 0; at < links.size(); at += m_options.maxLinks) {
        const Forward result = forwardBatch(links.mid(at, m_options.maxLinks));
        if (result == Forward::Sent)
            continue;
        if (at == 0)
            return result;
        // Some links already went over: the instance exists, the rest failed.
        m_error = tr("The running VYRE Desktop Runner took the first %1 of %2 links but not the "
                     "rest: %3")
                      .arg(at)
                      .arg(links.size())
                      .arg(m_error);
        return Forward::Failed;
    }
    return Forward::Sent;
}

SingleInstance::Forward SingleInstance::forwardBatch(const QStringList &links, bool probeOnly)
{
    // Every try shares one deadline: connecting, sending and the answer.
    const QDeadlineTimer deadline(m_options.forwardTimeoutMs);
    for (int attempt = 1;; ++attempt) {
        bool dropped = false;
        const Forward result = forwardOnce(links, probeOnly, deadline, &dropped);
        // The instance closed the connection before it took the links (it
        // was full, or this start was slow to write): they were withdrawn,
        // so another try cannot deliver them twice.
        if (result != Forward::Failed || !dropped || deadline.hasExpired())
            return result;
        QThread::msleep(std::min(10 * attempt, 100));
    }
}

SingleInstance::Forward SingleInstance::forwardOnce(const QStringList &links, bool probeOnly,
                                                    const QDeadlineTimer &deadline, bool *dropped)
{
    LocalSocket socket;
    switch (socket.connectTo(socketPath(), deadline)) {
    case LocalSocket::Connect::Connected:
        break;
    case LocalSocket::Connect::NoListener:
        return Forward::NoInstance;
    case LocalSocket::Connect::Failed:
        m_error = tr("Cannot reach the running VYRE Desktop Runner: %1").arg(socket.errorString());
        return Forward::Failed;
    }
    if (probeOnly)
        return Forward::Sent;

    const QByteArray ticket = newTicket();
    const QString ticketFile = ticketPath(ticket);
    if (!createPrivateFile(ticketFile)) {
        m_error = tr("Cannot create %1 to hand the links over.").arg(ticketFile);
        return Forward::Failed;
    }

    // Whatever went wrong on the way, the ticket below decides who has the
    // links.
    socket.writeAll(encodeMessage(ticket, links), deadline);
    bool acknowledged = false;
    for (;;) {
        char answer = 0;
        const LocalSocket::Read got = socket.read(&answer, 1);
        if (got.status == LocalSocket::Read::Status::Data) {
            acknowledged = answer == kAck;
            break;
        }
        if (got.status != LocalSocket::Read::Status::NothingYet) {
            *dropped = true; // closed (or broken) by the other end, before any answer
            break;
        }
        if (!socket.waitForReadable(deadline))
            break;
    }
    socket.close();

    // The ticket decides: if it is still there we withdraw the links by
    // removing it, and the instance will never act on them.
    switch (removeFile(ticketFile)) {
    case Removal::AlreadyGone:
        *dropped = false;
        return Forward::Sent; // the instance took them, whether or not its answer came in time
    case Removal::Removed:
        if (acknowledged)
            return Forward::Sent; // not our kind of instance; it said it took them
        m_error = tr("The running VYRE Desktop Runner did not take the links.");
        return Forward::Failed;
    case Removal::Failed:
        break;
    }
    *dropped = false; // the links may still be taken: never sent again
    m_error = tr("The running VYRE Desktop Runner did not answer, and %1 could not be removed: it "
                 "may still take the links.")
                  .arg(ticketFile);
    return Forward::Failed;
}

bool SingleInstance::listen()
{
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("SingleInstance"));
    auto *server = new Server(m_options, m_dir, [this](const QStringList &links) { take(links); });
    server->moveToThread(thread);
    // Everything the server thread needs is set up before it starts; its
    // first event listens, and its last act is to shut the server down.
    std::promise<QString> listening;
    std::future<QString> listened = listening.get_future();
    const QString path = socketPath();
    // Without the application object yet, the thread's loop waits for serve().
    std::shared_future<void> served;
    if (!QCoreApplication::instance()) {
        m_serving.emplace();
        served = m_serving->get_future().share();
    }
    QObject::connect(
        thread, &QThread::started, server,
        [server, path, &listening, served] {
            QString error;
            listening.set_value(server->listen(path, &error) ? QString() : error);
            if (served.valid())
                served.wait();
        },
        Qt::DirectConnection);
    QObject::connect(
        thread, &QThread::finished, server,
        [this, server] {
            server->shutDown();
            m_shutDown.set_value();
        },
        Qt::DirectConnection);
    thread->start();
    const QString error = listened.get();
    if (!error.isEmpty()) {
        serve();
        thread->quit();
        thread->wait();
        m_shutDown.get_future().wait();
        m_shutDown = {};
        delete server;
        delete thread;
        m_error = tr("Cannot listen on %1: %2; running on its own.").arg(path, error);
        qCDebug(lcInstance) << "standalone:" << m_error;
        return false;
    }
    m_thread = thread;
    m_server = server;
    return true;
}
