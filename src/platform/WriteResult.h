#pragma once

#include <QString>

#include <utility>

/// How a change that a platform service was asked to make ended: made, or
/// not made with a sentence for the user saying why. A failure's text may be
/// empty; it is still a failure.
class [[nodiscard]] WriteResult
{
public:
    /// Success, as success() gives (awaiting and storing the type need it).
    WriteResult() = default;
    /// The change was made.
    static WriteResult success() { return WriteResult(true, QString()); }
    /// The change was not made; `errorText` says why.
    static WriteResult failure(QString errorText)
    {
        return WriteResult(false, std::move(errorText));
    }

    bool ok() const { return m_ok; }
    /// Why the change was not made; empty on success.
    const QString &errorText() const { return m_errorText; }

    friend bool operator==(const WriteResult &, const WriteResult &) = default;

private:
    WriteResult(bool ok, QString errorText) : m_ok(ok), m_errorText(std::move(errorText)) {}

    bool m_ok = true;
    QString m_errorText;
};
