#pragma once

#include <QUrl>

/// Hands a URL to the system's default handler for its scheme.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    /// Asks the system to open `url`; whether that worked is not reported.
    virtual void openUrl(const QUrl &url) = 0;
};
