#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

/// Where a SingleInstance lives and how much it accepts.
struct SingleInstanceOptions
{
    /// The folder for socket and lock; privateRuntimeDir() when not set.
    std::optional<QString> dir;
    QString name = QStringLiteral("vyre-runner");
    quint32 maxLinkBytes = 64 * 1024;
    quint32 maxLinks = 256;
    /// How long a client may take to send its whole message.
    int readTimeoutMs = 3000;
    /// Clients being read at once; more are turned away.
    int maxPendingClients = 16;
    /// How long a later start waits for the instance to connect and answer.
    int forwardTimeoutMs = 3000;
    /// How long a later start waits for an instance that is still starting up.
    int startupWaitMs = 5000;
};

/// One running instance per user. The first start becomes the instance and
/// listens on a local socket in a private folder; a later start hands its
/// links to it and ends. Messages are length-prefixed and capped; a client
/// that sends anything malformed, too much, or too slowly is dropped, and no
/// client can hold up the main thread.
///
/// A later start sends one LinkMessage per connection; the instance answers
/// one byte 'K' once it has taken the links.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    using Options = SingleInstanceOptions;

    enum class Role {
        Primary,       ///< this process is the instance and listens for later starts
        Forwarded,     ///< the links went to the running instance; exit with status 0
        ForwardFailed, ///< an instance runs but did not take the links
        Standalone,    ///< no private folder or no socket: runs alone, receives nothing
    };

    explicit SingleInstance(Options options = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Becomes the instance or hands `links` to the running one. Call once,
    /// before the event loop runs: a later start waits here (bounded by the
    /// options' timeouts) for the instance's answer.
    Role claim(const QStringList &links);

    /// Why claim() ended as it did, for a message to the user.
    QString errorString() const { return m_error; }
    /// Links that were too long to forward and were left out.
    int skippedLinks() const { return m_skipped; }
    QString socketPath() const;

    /// Encodes `links` as a later start sends them (no cap applied).
    static QByteArray encodeMessage(const QStringList &links);

Q_SIGNALS:
    /// Links from a later start, in its order; empty when it carried none (the
    /// user started the application again: show the panel).
    void linksReceived(const QStringList &links);

private:
    struct Client;
    enum class Forward { Sent, NoInstance, Failed };

    Forward forward(const QStringList &links);
    Forward forwardBatch(const QStringList &links);
    bool listen();
    void accept();
    void readFrom(QLocalSocket *socket);
    void drop(QLocalSocket *socket);

    Options m_options;
    QString m_dir;
    QString m_error;
    int m_skipped = 0;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    std::map<QLocalSocket *, std::unique_ptr<Client>> m_clients;
};
