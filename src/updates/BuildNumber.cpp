/*
 * Turns decimal text into a signed 64-bit number, refusing anything that is not wholly a number in
 * range.
 */
#include "updates/BuildNumber.h"

#include <limits>

std::optional<qint64> parseBuildNumber(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;

    // Accumulate towards the sign so that the most negative value, whose
    // magnitude has no positive counterpart, is reachable.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (negative) {
            // Tested before multiplying, because signed overflow is undefined. Division truncates
            // towards zero: with value at -922337203685477580, digit 8 gives that same limit and
            // passes, reaching min, while digit 9 gives -922337203685477579 and is refused.
            if (value < (min + digit) / 10)
                return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}
