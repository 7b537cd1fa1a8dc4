#pragma once

#include "instance/InstanceFiles.h"
#include "instance/LinkHandover.h"
#include "platform/PrivateFolders.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

/// Where a SingleInstance lives and how much it accepts.
struct SingleInstanceOptions
{
    /// The folder for socket and lock; privateRuntimeDir() when not set.
    std::optional<QString> dir;
    QString name = QLatin1String(instanceFiles::kName);
    /// The longest link that is forwarded, in bytes of UTF-8.
    quint32 maxLinkBytes = linkBytes::kMaxLinkBytes;
    quint32 maxLinks = linkBytes::kMaxLinks;
    /// How long a client may take to send its whole message.
    int readTimeoutMs = 3000;
    /// How long a client may take to send its first byte (within
    /// readTimeoutMs): a start writes at once, an idle client is dropped soon.
    int firstByteTimeoutMs = 1000;
    /// Clients being read at once; when one more comes, the oldest goes.
    int maxPendingClients = 16;
    /// How long a later start waits for the instance to connect and answer.
    int forwardTimeoutMs = HandoverOptions::kForwardTimeoutMs;
    /// How long a later start waits for an instance that is still starting up.
    int startupWaitMs = HandoverOptions::kStartupWaitMs;
};

/// One running instance per user. The first start becomes the instance and
/// listens on a local socket in a private folder; a later start hands its
/// links to it and ends. Messages are length-prefixed and capped; a client
/// that sends anything malformed, too much, or too slowly is dropped.
///
/// The instance listens on a thread of its own, so it takes and answers
/// links while its main thread is busy; links reach the main thread through
/// linksReceived(), in the order they were taken.
///
/// Who has the links is decided once, by a ticket: before sending, a later
/// start creates an empty file named after a random ticket in the private
/// folder and puts the ticket in its message. The instance takes a message
/// only by removing that file, and answers one byte 'K' after it has queued
/// the links. A later start that has no answer in time removes the file
/// itself. Removing a file succeeds for only one of the two, so either the
/// instance has the links (and the later start, finding the file gone,
/// reports success even without the answer), or the later start withdrew
/// them (and the instance, finding the file gone, drops the message). A
/// stopped or stuck instance thus never acts on links whose sender reported
/// failure, and a message is never taken twice. The later start's side is
/// LinkHandover (instance/LinkHandover.h), which the program users start
/// runs as well.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    using Options = SingleInstanceOptions;

    enum class Role {
        Primary,       ///< this process is the instance and listens for later starts
        Forwarded,     ///< the links went to the running instance (see notForwarded())
        ForwardFailed, ///< an instance runs but did not take the links
        Standalone,    ///< no private folder or no socket: runs alone, receives nothing
    };

    explicit SingleInstance(Options options = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Becomes the instance or hands `links` to the running one (the forward
    /// step is LinkHandover's, without Qt; the lock is kept when no instance
    /// runs). Call once, before the event loop runs: a later start waits here
    /// (bounded by the options' timeouts) for the instance's answer.
    Role claim(const QStringList &links);

    /// Why claim() ended as it did, for a message to the user.
    QString errorString() const { return m_error; }
    /// Something the user should know about where the instance lives (the
    /// folder used when XDG_RUNTIME_DIR is not usable); empty when nothing.
    QString notice() const { return m_notice; }
    /// Positions in claim()'s links of those longer than maxLinkBytes, which
    /// were not forwarded.
    QList<int> notForwarded() const { return m_notForwarded; }
    QString socketPath() const;
    /// The ticket file of `ticket` in this instance's folder.
    QString ticketPath(const QByteArray &ticket) const;

    /// Where claim() made this process the instance before the application
    /// object existed: starts taking later starts' messages, once it does.
    /// Until then later starts wait in the socket's queue (Qt's event loop
    /// needs the application object).
    void serve();

    /// Keeps received links back (in order) until releaseLinks().
    void holdLinks();
    /// Emits the links held back, in order, and from then on emits at once.
    void releaseLinks();

    /// Encodes `links` as a later start sends them (no cap applied).
    static QByteArray encodeMessage(const QByteArray &ticket, const QStringList &links);

Q_SIGNALS:
    /// Links from a later start, in its order; empty when it carried none (the
    /// user started the application again: show the panel).
    void linksReceived(const QStringList &links);

private:
    class Server;

    /// Starts listening on the socket, the lock held.
    bool listen();
    void take(const QStringList &links);
    Q_INVOKABLE void deliverTaken();

    Options m_options;
    QString m_dir;
    QString m_error;
    QString m_notice;
    QList<int> m_notForwarded;
    LockFile m_lock;
    QThread *m_thread = nullptr;
    Server *m_server = nullptr;
    std::promise<void> m_shutDown; ///< kept by the server thread once it has shut down
    std::optional<std::promise<void>> m_serving; ///< the server thread waits for serve()
    bool m_holding = false;
    std::deque<QStringList> m_held;
    std::mutex m_takenMutex;
    std::deque<QStringList> m_taken; ///< taken on the server thread, not yet delivered
};
