#pragma once

#include "instance/InstanceFiles.h"
#include "instance/LinkBytes.h"
#include "platform/StreamSocket.h"

#include <cstdint>
#include <string>
#include <vector>

class LockFile;

// A later start's side of the single instance, without Qt: handing links to
// the running instance, and waiting for one that holds the lock but does not
// listen yet. The program users start runs it before it loads any library;
// SingleInstance runs the same code for its own forward step and converts at
// its edge. Paths are the system's bytes, texts UTF-8.

/// Where the instance lives and what it accepts (SingleInstanceOptions
/// carries the same values to the Qt side).
struct HandoverOptions
{
    static constexpr int kForwardTimeoutMs = 3000;
    static constexpr int kStartupWaitMs = 5000;

    /// The private folder of the instance's socket, lock and tickets.
    std::string dir;
    std::string name = instanceFiles::kName;
    /// The longest link that is handed over, in bytes of UTF-8.
    std::uint32_t maxLinkBytes = linkBytes::kMaxLinkBytes;
    /// Links per message; more go in several messages.
    std::uint32_t maxLinks = linkBytes::kMaxLinks;
    /// How long each message may take: connecting, sending and the answer.
    int forwardTimeoutMs = kForwardTimeoutMs;
    /// How long to wait for an instance that holds the lock but is still
    /// starting up.
    int startupWaitMs = kStartupWaitMs;
};

/// The files of the instance `name` in `dir`.
namespace handoverFiles {
std::string socketPath(const std::string &dir, const std::string &name);
std::string lockPath(const std::string &dir, const std::string &name);
/// The file whose removal hands over the links sent with `ticket`: the
/// sender makes it, the instance that takes the links removes it.
std::string ticketPath(const std::string &dir, const std::string &name, const std::string &ticket);
} // namespace handoverFiles

/// Hands links to the running instance. Who has them is decided by a ticket
/// (see SingleInstance): the sender makes the ticket's file before it sends,
/// the instance takes a message only by removing that file, and a sender
/// without an answer in time removes it itself; only one of the two can.
class LinkHandover
{
public:
    enum class Result {
        Sent,       ///< the running instance took the links (but see notForwarded())
        Failed,     ///< an instance runs but did not take them; see error()
        Free,       ///< none runs or is starting: the lock passed in is held now
        LockFailed, ///< the lock could not be tried; see error()
    };

    explicit LinkHandover(HandoverOptions options);

    /// Hands `links` (UTF-8) over in messages of up to maxLinks links,
    /// leaving out (and naming in notForwarded()) those longer than
    /// maxLinkBytes; with no links at all, one empty message (the instance
    /// shows its panel). While another start holds the lock but does not
    /// listen yet, tries again for up to startupWaitMs. When no instance runs
    /// and the lock is free, `lock` takes it and the result is Free.
    Result handOver(const std::vector<std::string> &links, LockFile &lock);

    /// Why the links were not taken (Failed, LockFailed), for the user.
    const std::string &error() const { return m_error; }
    /// Positions in handOver()'s links of those longer than maxLinkBytes,
    /// which were not sent (none after Free: the new instance has them all).
    const std::vector<int> &notForwarded() const { return m_notForwarded; }

    std::string socketPath() const;

private:
    enum class Forward { Sent, NoInstance, Failed };

    Forward forward(const std::vector<std::string> &links, bool hadLinks);
    Forward forwardBatch(const std::vector<std::string> &links, bool probeOnly);
    Forward forwardOnce(const std::vector<std::string> &links, bool probeOnly,
                        SocketDeadline deadline, bool *dropped);

    HandoverOptions m_options;
    std::string m_error;
    std::vector<int> m_notForwarded;
};

/// The texts a start that hands links over shows, in UTF-8 (the Qt side
/// converts them with QString::fromUtf8).
namespace handoverTexts {

/// The program's prefix of every line it writes on stderr.
inline constexpr char kPrefix[] = "vyre-runner: ";

/// That the instance's folder is not in XDG_RUNTIME_DIR but `dir`.
std::string runtimeFolderNotice(const std::string &dir);

/// That link `position` (from 0) of `count`, `link` (UTF-8), was not handed
/// over because it is longer than `maxBytes`. It shows up to 32 characters
/// (UTF-16 units) of the link's start and never its query: a pairing token
/// stays out of terminals and logs.
std::string notForwarded(const std::string &link, int position, int count, std::uint32_t maxBytes);

} // namespace handoverTexts
