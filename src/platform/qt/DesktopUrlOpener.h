#pragma once

#include "platform/UrlOpener.h"

/// Opens URLs with the desktop's default handler for their scheme.
class DesktopUrlOpener : public UrlOpener
{
public:
    void openUrl(const QUrl &url) override;
};
