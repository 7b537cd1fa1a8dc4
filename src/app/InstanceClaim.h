#pragma once

#include <optional>

struct CommandLine;
class SingleInstance;

// What a start makes of the single instance, before anything of the user
// interface is loaded: Qt Core only. Each reports on stderr why a start ends,
// and gives its exit status, or nothing for a start that goes on.

/// Becomes the instance or hands the links of `cl` to the running one. A
/// start that goes on runs the application (as the instance, or on its own);
/// links of later starts that reach it are held as the caller asked before.
std::optional<int> claimInstance(SingleInstance &instance, const CommandLine &cl);
