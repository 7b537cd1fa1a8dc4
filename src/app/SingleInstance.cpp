/*
 * Lets one process per user listen for links and later starts hand theirs to it. claim() tries the
 * socket first, then the lock, and repeats until the role is settled. The sending side blocks with
 * timeouts and needs no event loop; the receiving side is driven by socket signals, from accept()
 * through readFrom() to drop(). A socket missing from m_clients is already dropped, and late
 * signals for it do nothing.
 */
#include "app/SingleInstance.h"

#include "app/LinkMessage.h"
#include "platform/PrivateFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace {

constexpr char kAck = 'K';
constexpr int kHeaderBytes = 8;

bool peerIsThisUser(QLocalSocket *socket)
{
    return localPeerIsThisUser(socket->socketDescriptor());
}

} // namespace

struct SingleInstance::Client
{
    LinkMessage::Reader reader;
    // Set once the links are taken; the client still counts towards maxPendingClients until it
    // hangs up or its deadline passes.
    bool answered = false;
};

SingleInstance::SingleInstance(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

SingleInstance::~SingleInstance()
{
    // Stop listening before the lock goes, so a new start never finds a lock
    // free while the old socket still answers.
    const auto clients = std::move(m_clients);
    m_clients.clear();
    for (const auto &[socket, client] : clients) {
        // Disconnect first: abort() can emit disconnected, whose handler would call back into this
        // object during its destruction.
        socket->disconnect(this);
        socket->abort();
    }
    // Closed by hand because the server is a child QObject, deleted only after m_lock has gone
    // with the members.
    if (m_server)
        m_server->close();
}

QString SingleInstance::socketPath() const
{
    return m_dir.isEmpty() ? QString()
                           : QDir(m_dir).filePath(m_options.name + QStringLiteral(".socket"));
}

QByteArray SingleInstance::encodeMessage(const QStringList &links)
{
    return LinkMessage::encode(links);
}

// The lock only decides between starts that found nobody listening. Losing it means another start
// got ahead, so the loop sleeps 50 ms and tries the socket again, until startupWaitMs has passed.
SingleInstance::Role SingleInstance::claim(const QStringList &links)
{
    if (m_server)
        return Role::Primary;
    const std::optional<QString> dir = m_options.dir ? m_options.dir : privateRuntimeDir();
    if (!dir || !isPrivateDirectory(*dir)) {
        m_error = tr("No private folder for the instance socket; running on its own.");
        return Role::Standalone;
    }
    m_dir = *dir;
    const QString lockPath = QDir(m_dir).filePath(m_options.name + QStringLiteral(".lock"));

    QElapsedTimer waited;
    waited.start();
    for (;;) {
        switch (forward(links)) {
        case Forward::Sent:
            return Role::Forwarded;
        case Forward::Failed:
            return Role::ForwardFailed;
        case Forward::NoInstance:
            break;
        }
        auto lock = std::make_unique<QLockFile>(lockPath);
        // Held for the whole life of the instance: only a dead holder makes it stale.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            return listen() ? Role::Primary : Role::Standalone;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            m_error = tr("Cannot use the instance lock %1; running on its own.").arg(lockPath);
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

// The receiver caps the links per message, so a long list goes over in several connections: 600
// links at the default 256 become batches of 256, 256 and 88.
SingleInstance::Forward SingleInstance::forward(const QStringList &links)
{
    QStringList fitting;
    for (const QString &link : links) {
        if (quint32(link.toUtf8().size()) > m_options.maxLinkBytes)
            ++m_skipped;
        else
            fitting.append(link);
    }
    // An empty message still goes out, also when every link was too long, so the running instance
    // learns of the start.
    if (fitting.isEmpty())
        return forwardBatch({});
    for (qsizetype at = 0; at < fitting.size(); at += m_options.maxLinks) {
        const Forward result = forwardBatch(fitting.mid(at, m_options.maxLinks));
        if (result == Forward::Sent)
            continue;
        // Some links already went over: the instance exists, the rest failed.
        return at == 0 ? result : Forward::Failed;
    }
    return Forward::Sent;
}

SingleInstance::Forward SingleInstance::forwardBatch(const QStringList &links)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(m_options.forwardTimeoutMs)) {
        const auto error = socket.error();
        // No socket file, or one nobody listens on: claim() may go on to the lock. Other errors, a
        // timeout included, count as an instance that cannot be reached.
        if (error == QLocalSocket::ServerNotFoundError ||
            error == QLocalSocket::ConnectionRefusedError)
            return Forward::NoInstance;
        m_error = tr("Cannot reach the running VYRE Desktop Runner: %1").arg(socket.errorString());
        return Forward::Failed;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    // Writing and reading share one time budget, started after the connect. The floor of 1 matters
    // because Qt takes -1 as no time limit: at 3001 of 3000 ms the result is 1, not -1.
    auto remaining = [&] {
        return std::max<qint64>(1, m_options.forwardTimeoutMs - elapsed.elapsed());
    };
    socket.write(encodeMessage(links));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(remaining())) ||
            elapsed.hasExpired(m_options.forwardTimeoutMs))
            break;
    }
    while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState &&
           !elapsed.hasExpired(m_options.forwardTimeoutMs))
        socket.waitForReadyRead(int(remaining()));
    // Only the answer byte counts as success, so a write that was cut short above ends here as
    // Failed.
    char answer = 0;
    if (socket.read(&answer, 1) == 1 && answer == kAck)
        return Forward::Sent;
    m_error = tr("The running VYRE Desktop Runner did not take the links.");
    return Forward::Failed;
}

bool SingleInstance::listen()
{
    const QString path = socketPath();
    // We hold the lock, so a socket file left here belongs to a dead instance.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error =
            tr("Cannot listen on %1: %2; running on its own.").arg(path, m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (int(m_clients.size()) >= m_options.maxPendingClients || !peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(qint64(m_options.maxLinkBytes) + kHeaderBytes);
        m_clients.emplace(
            socket, std::make_unique<Client>(Client{
                        LinkMessage::Reader(m_options.maxLinks, m_options.maxLinkBytes), false}));
        // A child of the socket, so it is deleted with it. It is not restarted when data comes, so
        // sending a byte at a time gains a client nothing.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] { drop(socket); });
        deadline->start(m_options.readTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readFrom(socket); // whatever arrived before the close
            drop(socket);
        });
        // Bytes may have come before readyRead was connected, so look once without waiting for a
        // signal.
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    const auto found = m_clients.find(socket);
    if (found == m_clients.end())
        return;
    Client &c = *found->second;
    if (c.answered) {
        socket->skip(socket->bytesAvailable()); // nothing more is expected
        return;
    }
    // Read only what the current field needs, so a client can make us hold
    // no more than one link's bytes.
    while (c.reader.state() == LinkMessage::Reader::State::NeedMore) {
        const qint64 want = c.reader.wanted();
        const QByteArray chunk = socket->read(want);
        c.reader.feed(chunk);
        // A short read means the socket is empty for now; the next readyRead continues from here.
        if (chunk.size() < want)
            break;
    }
    switch (c.reader.state()) {
    case LinkMessage::Reader::State::NeedMore:
        return; // wait for the rest
    case LinkMessage::Reader::State::Malformed:
        return drop(socket);
    case LinkMessage::Reader::State::Complete:
        break;
    }
    // Answer and let the client hang up; the deadline still bounds how long it may stay.
    c.answered = true;
    // Copied before writing and emitting, since a handler that runs an event loop may let drop()
    // destroy c.
    const QStringList links = c.reader.links();
    socket->write(&kAck, 1);
    socket->flush();
    Q_EMIT linksReceived(links);
}

// May run twice for one socket, as when readFrom() drops it inside the disconnected handler; the
// lookup makes the second call do nothing. Deletion is deferred because the call can come from the
// socket's own signal.
void SingleInstance::drop(QLocalSocket *socket)
{
    const auto found = m_clients.find(socket);
    if (found == m_clients.end())
        return;
    m_clients.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
