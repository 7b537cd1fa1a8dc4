#include "core/TerminalText.h"

namespace {

constexpr char16_t kEsc = 0x1B;
constexpr char16_t kBel = 0x07;

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString withoutTerminalControls(QStringView text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Skips a string sequence's body (OSC, DCS, SOS, PM, APC) from `i` to its
    // terminator: BEL, ST (ESC \) or the 8-bit ST.
    auto skipString = [&] {
        while (i < n) {
            const char16_t c = text[i].unicode();
            ++i;
            if (c == kBel || c == 0x9C)
                return;
            if (c == kEsc && i < n && text[i] == u'\\') {
                ++i;
                return;
            }
        }
    };
    // Skips a control sequence's parameters and final byte (CSI) from `i`.
    auto skipCsi = [&] {
        while (i < n) {
            const char16_t c = text[i].unicode();
            ++i;
            if (c >= 0x40 && c <= 0x7E)
                return;
            if (c < 0x20 || c > 0x7E) { // not part of a sequence: leave it to the caller
                --i;
                return;
            }
        }
    };
    while (i < n) {
        const char16_t c = text[i].unicode();
        ++i;
        if (c == u'\t' || c == u'\n') {
            out += QChar(c);
        } else if (c == kEsc) {
            if (i >= n)
                break;
            const char16_t next = text[i].unicode();
            ++i;
            if (next == u'[')
                skipCsi();
            else if (next == u']' || next == u'P' || next == u'X' || next == u'^' || next == u'_')
                skipString();
            else if (next >= 0x20 && next <= 0x2F) // intermediates, then a final byte
                while (i < n && text[i].unicode() >= 0x20 && text[i++].unicode() <= 0x2F) {
                }
            // Any other ESC x is a two-character sequence: both dropped.
        } else if (c == 0x9B) {
            skipCsi();
        } else if (c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            skipString();
        } else if (!isControl(c)) {
            out += QChar(c);
        }
    }
    return out;
}
