#pragma once

#include <thread>

/// Slow first steps of a start that the panel's first paint waits for,
/// begun early on threads of their own so they overlap the rest of the
/// start instead of following it. Only the waiting is moved: every step
/// still happens exactly as it would have on first use.
///
/// On Linux: reading the font configuration and the font list (the first
/// text measured would do it otherwise), and connecting to the session bus
/// (the tray icon and the login items use it).
class StartupWarmup
{
public:
    /// Starts loading the font configuration. Needs no application object.
    StartupWarmup();
    /// Waits for whatever is still running.
    ~StartupWarmup();

    StartupWarmup(const StartupWarmup &) = delete;
    StartupWarmup &operator=(const StartupWarmup &) = delete;

    /// Starts connecting to the session bus; call once the application
    /// object exists.
    void connectSessionBus();

    /// Returns once the font configuration is loaded: call before the first
    /// text is measured, so the loading is never done twice.
    void waitForFonts();

private:
    std::thread m_fonts;
    std::thread m_bus;
};
