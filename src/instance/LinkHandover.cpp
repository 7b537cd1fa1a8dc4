#include "instance/LinkHandover.h"

#include "instance/LinkBytes.h"
#include "platform/PrivateFiles.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string join(const std::string &dir, const std::string &file)
{
    if (dir.empty())
        return file;
    return dir.back() == '/' ? dir + file : dir + '/' + file;
}

std::string hex(const std::string &bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

namespace handoverFiles {

std::string socketPath(const std::string &dir, const std::string &name)
{
    return join(dir, name + instanceFiles::kSocketSuffix);
}

std::string lockPath(const std::string &dir, const std::string &name)
{
    return join(dir, name + instanceFiles::kLockSuffix);
}

std::string ticketPath(const std::string &dir, const std::string &name, const std::string &ticket)
{
    return join(dir, name + ".ticket-" + hex(ticket));
}

} // namespace handoverFiles

namespace handoverTexts {

std::string runtimeFolderNotice(const std::string &dir)
{
    return "XDG_RUNTIME_DIR is not usable; the instance socket is in " + dir + ".";
}

std::string notForwarded(const std::string &link, int position, int count, std::uint32_t maxBytes)
{
    // Up to 32 UTF-16 units before the query, as the application counts
    // them: a character above U+FFFF is two. One cut in the middle of such
    // a pair is shown as U+FFFD.
    const std::size_t query = link.find('?');
    const std::size_t end = query == std::string::npos ? link.size() : query;
    std::string start;
    std::size_t at = 0;
    int units = 0;
    while (at < end && units < 32) {
        const unsigned char lead = static_cast<unsigned char>(link[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 4 && units == 31) {
            start.append("\xEF\xBF\xBD");
            units = 32;
            break;
        }
        start.append(link, at, length);
        at += length;
        units += length == 4 ? 2 : 1;
    }
    if (at < link.size())
        start.append("\xE2\x80\xA6"); // …
    return "link " + std::to_string(position + 1) + " of " + std::to_string(count) + " (\"" +
           start + "\", " + std::to_string(link.size()) +
           " bytes) was not forwarded: the running instance takes links of up to " +
           std::to_string(maxBytes) + " bytes.";
}

} // namespace handoverTexts

LinkHandover::LinkHandover(HandoverOptions options) : m_options(std::move(options)) {}

std::string LinkHandover::socketPath() const
{
    return handoverFiles::socketPath(m_options.dir, m_options.name);
}

LinkHandover::Result LinkHandover::handOver(const std::vector<std::string> &links, LockFile &lock)
{
    m_error.clear();
    // Links too long to send are left out and named by the caller; the first
    // start handles every link itself, whatever its length.
    std::vector<std::string> fitting;
    m_notForwarded.clear();
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i].size() > m_options.maxLinkBytes)
            m_notForwarded.push_back(int(i));
        else
            fitting.push_back(links[i]);
    }

    const std::string lockFile = handoverFiles::lockPath(m_options.dir, m_options.name);
    const Clock::time_point waitEnds =
        Clock::now() + std::chrono::milliseconds(m_options.startupWaitMs);
    for (;;) {
        switch (forward(fitting, !links.empty())) {
        case Forward::Sent:
            return Result::Sent;
        case Forward::Failed:
            return Result::Failed;
        case Forward::NoInstance:
            break;
        }
        switch (lock.tryLock(lockFile)) {
        case LockFile::Result::Locked:
            m_notForwarded.clear();
            return Result::Free;
        case LockFile::Result::Failed:
            m_error = "Cannot use the instance lock " + lockFile + ": " +
                      systemErrorMessage(lock.error()) + "; running on its own.";
            return Result::LockFailed;
        case LockFile::Result::HeldElsewhere:
            break;
        }
        // Another start holds the lock and is about to listen.
        if (Clock::now() >= waitEnds) {
            m_error = "VYRE Desktop Runner is starting or stuck and did not take the links.";
            return Result::Failed;
        }
        sleepMs(50);
    }
}

LinkHandover::Forward LinkHandover::forward(const std::vector<std::string> &links, bool hadLinks)
{
    if (links.empty()) {
        // Every link was too long: only find out whether an instance runs, and
        // do not open its panel as if started without links.
        return forwardBatch({}, hadLinks);
    }
    const std::size_t batch = std::max<std::uint32_t>(m_options.maxLinks, 1);
    for (std::size_t at = 0; at < links.size(); at += batch) {
        const auto first = links.begin() + std::ptrdiff_t(at);
        const std::vector<std::string> part(
            first, first + std::ptrdiff_t(std::min(batch, links.size() - at)));
        const Forward result = forwardBatch(part, false);
        if (result == Forward::Sent)
            continue;
        if (at == 0)
            return result;
        // Some links already went over: the instance exists, the rest failed.
        m_error = "The running VYRE Desktop Runner took the first " + std::to_string(at) + " of " +
                  std::to_string(links.size()) + " links but not the rest: " + m_error;
        return Forward::Failed;
    }
    return Forward::Sent;
}

LinkHandover::Forward LinkHandover::forwardBatch(const std::vector<std::string> &links,
                                                 bool probeOnly)
{
    // Every try shares one deadline: connecting, sending and the answer.
    const SocketDeadline deadline =
        Clock::now() + std::chrono::milliseconds(m_options.forwardTimeoutMs);
    for (int attempt = 1;; ++attempt) {
        bool dropped = false;
        const Forward result = forwardOnce(links, probeOnly, deadline, &dropped);
        // The instance closed the connection before it took the links (it
        // was full, or this start was slow to write): they were withdrawn,
        // so another try cannot deliver them twice.
        if (result != Forward::Failed || !dropped || Clock::now() >= deadline)
            return result;
        sleepMs(std::min(10 * attempt, 100));
    }
}

LinkHandover::Forward LinkHandover::forwardOnce(const std::vector<std::string> &links,
                                                bool probeOnly, SocketDeadline deadline,
                                                bool *dropped)
{
    StreamSocket socket;
    switch (socket.connectTo(socketPath(), deadline)) {
    case StreamSocket::Connect::Connected:
        break;
    case StreamSocket::Connect::NoListener:
        return Forward::NoInstance;
    case StreamSocket::Connect::Failed:
        m_error =
            "Cannot reach the running VYRE Desktop Runner: " + systemErrorMessage(socket.error());
        return Forward::Failed;
    }
    if (probeOnly)
        return Forward::Sent;

    std::string ticket(linkBytes::kTicketBytes, '\0');
    if (!privateFiles::randomBytes(ticket.data(), ticket.size())) {
        m_error = "Cannot draw a ticket to hand the links over.";
        return Forward::Failed;
    }
    const std::string ticketFile = handoverFiles::ticketPath(m_options.dir, m_options.name, ticket);
    if (!privateFiles::createPrivateFile(ticketFile)) {
        m_error = "Cannot create " + ticketFile + " to hand the links over.";
        return Forward::Failed;
    }

    // Whatever went wrong on the way, the ticket below decides who has the
    // links.
    const std::string message = linkBytes::encode(ticket, links);
    socket.writeAll(message.data(), message.size(), deadline);
    bool acknowledged = false;
    for (;;) {
        char answer = 0;
        const StreamSocket::Read got = socket.read(&answer, 1);
        if (got.status == StreamSocket::Read::Status::Data) {
            acknowledged = answer == linkBytes::kAck;
            break;
        }
        if (got.status != StreamSocket::Read::Status::NothingYet) {
            *dropped = true; // closed (or broken) by the other end, before any answer
            break;
        }
        if (!socket.waitForReadable(deadline))
            break;
    }
    socket.close();

    // The ticket decides: if it is still there we withdraw the links by
    // removing it, and the instance will never act on them.
    switch (privateFiles::removeFile(ticketFile)) {
    case Removal::AlreadyGone:
        *dropped = false;
        return Forward::Sent; // the instance took them, whether or not its answer came in time
    case Removal::Removed:
        if (acknowledged)
            return Forward::Sent; // not our kind of instance; it said it took them
        m_error = "The running VYRE Desktop Runner did not take the links.";
        return Forward::Failed;
    case Removal::Failed:
        break;
    }
    *dropped = false; // the links may still be taken: never sent again
    m_error = "The running VYRE Desktop Runner did not answer, and " + ticketFile +
              " could not be removed: it may still take the links.";
    return Forward::Failed;
}
