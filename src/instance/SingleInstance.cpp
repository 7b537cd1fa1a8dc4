#include "instance/SingleInstance.h"

#include "instance/InstanceLog.h"
#include "instance/LinkHandover.h"
#include "instance/LinkMessage.h"
#include "platform/LocalSocket.h"
#include "platform/PrivateFolders.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace {

std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

/// The file whose removal hands over the links sent with `ticket` (see
/// handoverFiles::ticketPath()).
QString ticketFilePath(const QString &dir, const QString &name, const QByteArray &ticket)
{
    return QFile::decodeName(handoverFiles::ticketPath(nativePath(dir), name.toUtf8().toStdString(),
                                                       ticket.toStdString())
                                 .c_str());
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
            client->deadline->start(
                std::min(m_options.firstByteTimeoutMs, m_options.readTimeoutMs));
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
        c.socket.writeAll(QByteArrayView(&linkBytes::kAck, 1), QDeadlineTimer(0));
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
    return m_dir.isEmpty()
               ? QString()
               : QFile::decodeName(handoverFiles::socketPath(nativePath(m_dir),
                                                             m_options.name.toUtf8().toStdString())
                                       .c_str());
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
    if (m_server)
        return Role::Primary;
    if (m_options.dir) {
        m_dir = *m_options.dir;
    } else if (const std::optional<RuntimeFolder> folder = privateRuntimeDir()) {
        m_dir = folder->path;
        if (folder->fallback)
            m_notice = QString::fromUtf8(handoverTexts::runtimeFolderNotice(nativePath(m_dir)));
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
    HandoverOptions options;
    options.dir = nativePath(m_dir);
    options.name = m_options.name.toUtf8().toStdString();
    options.maxLinkBytes = m_options.maxLinkBytes;
    options.maxLinks = m_options.maxLinks;
    options.forwardTimeoutMs = m_options.forwardTimeoutMs;
    options.startupWaitMs = m_options.startupWaitMs;
    LinkHandover handover(std::move(options));
    std::vector<std::string> utf8;
    utf8.reserve(std::size_t(links.size()));
    for (const QString &link : links)
        utf8.push_back(link.toUtf8().toStdString());

    const LinkHandover::Result result = handover.handOver(utf8, m_lock);
    m_notForwarded = QList<int>(handover.notForwarded().cbegin(), handover.notForwarded().cend());
    m_error = QString::fromUtf8(handover.error());
    switch (result) {
    case LinkHandover::Result::Sent:
        return Role::Forwarded;
    case LinkHandover::Result::Failed:
        return Role::ForwardFailed;
    case LinkHandover::Result::LockFailed:
        return Role::Standalone;
    case LinkHandover::Result::Free:
        break;
    }
    // The lock is held for the whole life of the instance; the system drops
    // it when the holder ends, however it ends.
    return listen() ? Role::Primary : Role::Standalone;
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
