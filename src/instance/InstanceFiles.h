#pragma once

// The names of the instance's files in its private folder. Without Qt: the
// program users start looks at the lock before it loads any library.
namespace instanceFiles {

/// The instance's name; its files are this name with the suffixes below.
inline constexpr char kName[] = "vyre-runner";
inline constexpr char kLockSuffix[] = ".lock";
inline constexpr char kSocketSuffix[] = ".socket";

} // namespace instanceFiles
