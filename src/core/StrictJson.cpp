/*
 * Checks a byte text against the JSON grammar in one forward pass, without building values or
 * copying the input. A single position moves through the view while the grammar methods call one
 * another; the first mismatch returns false all the way up, so the position means nothing after a
 * failure. Whitespace is skipped by the callers around a value, not by the value methods. The
 * nesting depth is passed down as an argument and bounds the recursion.
 */
#include "core/StrictJson.h"

namespace {

// A recursive-descent recogniser. It only answers yes or no; the document is
// then parsed by QJsonDocument, which on its own accepts some text that is
// not JSON (".5", "1.", raw control characters and unknown escapes in strings).
class Recogniser
{
public:
    explicit Recogniser(QByteArrayView text) : m_text(text) {}

    bool document()
    {
        skipWhitespace();
        if (!value(0))
            return false;
        skipWhitespace();
        // Leftover bytes are refused here: "1 2" stops at position 2 of 3, while "1 " reaches the
        // end.
        return m_pos == m_text.size();
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' given at the end matches no token, digit or exponent letter, so callers can peek
    // without a bounds check of their own.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool consume(char c)
    {
        if (atEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHexDigit(char c)
    {
        return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    void skipWhitespace()
    {
        while (!atEnd()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_pos;
        }
    }

    // `depth` counts the containers already open. document() passes 0, so the outermost array runs
    // at depth 1 and a 513th nested one is refused.
    bool value(int depth)
    {
        switch (peek()) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool literal(QByteArrayView word)
    {
        // The length test comes first because sliced() must stay inside the view. "truex" passes
        // here and fails in the caller, which finds an 'x' it cannot place.
        if (m_text.size() - m_pos < word.size() || m_text.sliced(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    bool object(int depth)
    {
        if (depth > kStrictJsonMaxDepth)
            return false;
        consume('{');
        skipWhitespace();
        if (consume('}'))
            return true;
        for (;;) {
            skipWhitespace();
            if (!string())
                return false;
            skipWhitespace();
            if (!consume(':'))
                return false;
            skipWhitespace();
            if (!value(depth))
                return false;
            skipWhitespace();
            // After a comma the loop demands another key, so {"a":1,} fails in string() at the
            // brace.
            if (consume(','))
                continue;
            return consume('}');
        }
    }

    bool array(int depth)
    {
        if (depth > kStrictJsonMaxDepth)
            return false;
        consume('[');
        skipWhitespace();
        if (consume(']'))
            return true;
        for (;;) {
            skipWhitespace();
            if (!value(depth))
                return false;
            skipWhitespace();
            if (consume(','))
                continue;
            return consume(']');
        }
    }

    bool string()
    {
        if (!consume('"'))
            return false;
        while (!atEnd()) {
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be
            // refused as control characters below.
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (atEnd())
                return false;
            switch (m_text[m_pos++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                for (int i = 0; i < 4; ++i) {
                    if (atEnd() || !isHexDigit(m_text[m_pos]))
                        return false;
                    ++m_pos;
                }
                break;
            default:
                return false;
            }
        }
        return false;
    }

    bool digits()
    {
        if (!isDigit(peek()))
            return false;
        while (isDigit(peek()))
            ++m_pos;
        return true;
    }

    bool number()
    {
        consume('-');
        // A leading 0 ends the integer part: "01" stops after the 0, and the caller refuses the 1
        // that is left.
        if (!consume('0')) {
            if (peek() < '1' || peek() > '9')
                return false;
            digits();
        }
        if (consume('.') && !digits())
            return false;
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            // At most one sign is taken, so "1e+-5" fails in digits().
            if (!consume('+'))
                consume('-');
            if (!digits())
                return false;
        }
        return true;
    }

    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

} // namespace

bool isStrictJsonText(QByteArrayView json)
{
    return Recogniser(json).document();
}
