#pragma once

#include "platform/WriteResult.h"

/// Whether the application starts by itself when the user logs in. The
/// platform keeps that state; every call reads or changes it there, so a
/// change made behind the application's back (the user deleting the entry
/// by hand, a session settings tool turning it off) shows at the next read.
/// Entered on the main thread; each call touches only a small local file.
class AutostartService
{
public:
    virtual ~AutostartService() = default;

    /// Whether the session will start the application at the next login.
    virtual bool enabled() const = 0;

    /// Turns starting at login on or off. Success, or a failure whose text
    /// tells the user what failed; the state is then as it was.
    virtual WriteResult setEnabled(bool on) = 0;
};
