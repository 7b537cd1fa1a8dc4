#pragma once

#include <QStringView>
#include <QUrl>

#include <optional>
#include <string_view>

/// Path of the update manifest on its host.
inline constexpr std::string_view kManifestPath = "/apps/vyre-p0/runner.json";

namespace manifest_address_detail {
constexpr bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool isHexDigit(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool isHostNameChar(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.';
}
} // namespace manifest_address_detail

/// Whether `host` is fit to be the manifest host: a host name of ASCII
/// letters, digits, '-' and '.' (international names in their xn-- form) or
/// an IPv6 address in brackets, optionally followed by ":port" (1 to 65535).
/// Nothing else is allowed, so the value can never carry a path, query,
/// fragment, user information or whitespace into the address.
constexpr bool isValidManifestHost(std::string_view host)
{
    using namespace manifest_address_detail;
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        for (char c : host.substr(1, close - 1))
            if (!isHexDigit(c) && c != ':' && c != '.')
                return false;
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
    } else {
        const auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (name.empty())
            return false;
        for (char c : name)
            if (!isHostNameChar(c))
                return false;
    }
    if (!port.empty()) {
        if (port.size() > 5)
            return false;
        long value = 0;
        for (char c : port) {
            if (!isAsciiDigit(c))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535)
            return false;
    }
    return true;
}

/// The manifest's address on `host` (see isValidManifestHost): scheme https,
/// that host and port, the fixed path, no query. Nothing when the host is
/// not acceptable.
std::optional<QUrl> manifestUrlForHost(QStringView host);
