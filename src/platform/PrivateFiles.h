#pragma once

#include <cstddef>
#include <string>

// The files a later start and the instance share in the private folder (the
// ticket files and the lock), without Qt: the program users start uses them
// before it loads any library, and PrivateFolders.cpp (the Qt side)
// converts at its edge. Paths are the system's bytes.

/// What `removeFile` did.
enum class Removal {
    Removed,     ///< this call removed the file
    AlreadyGone, ///< there was no such file (someone else removed it first)
    Failed,      ///< the file is there but could not be removed
};

namespace privateFiles {

/// Creates `path` as a new empty file that only this user can read and
/// write; false when something of that name exists or it cannot be made.
bool createPrivateFile(const std::string &path);

/// Removes the file `path` in one step of the file system: of several
/// processes racing to remove the same file, exactly one sees Removed.
Removal removeFile(const std::string &path);

/// Fills `into` with `size` bytes from the system's source of randomness
/// (fit for tickets); false when it cannot.
bool randomBytes(char *into, std::size_t size);

} // namespace privateFiles

/// An exclusive lock on a file, held until the object is destroyed or the
/// process ends. The system drops it however the process ends, so a lock is
/// never left behind by a holder that died; the file itself stays and is
/// simply locked again by the next holder. Its content is not used.
class LockFile
{
public:
    enum class Result {
        Locked,
        HeldElsewhere, ///< another holder (another process) has it
        Failed,        ///< the file cannot be opened or locked; see error()
    };

    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    /// Takes the lock on `path` without waiting, creating the file (readable
    /// and writable by this user only) when it is missing. A lock this
    /// object already holds is given up first.
    Result tryLock(const std::string &path);
    bool isLocked() const { return m_fd >= 0; }
    /// The system's error number of the last failure.
    int error() const { return m_error; }
    void unlock();

private:
    int m_fd = -1;
    int m_error = 0;
};
