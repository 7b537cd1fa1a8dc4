/*
 * Supplies the fixed table that pairs each target id with its display label.
 */
#include "pairing/IdeTarget.h"

const QList<IdeTarget> &knownTargets()
{
    // Built once, on the first call, even if threads race; callers share this list, so the
    // returned reference outlives each call.
    static const QList<IdeTarget> targets{
        {QStringLiteral("claude-desktop"), QStringLiteral("Claude Desktop")},
        {QStringLiteral("claude-code"), QStringLiteral("Claude Code")},
        {QStringLiteral("codex"), QStringLiteral("Codex")},
        {QStringLiteral("cursor"), QStringLiteral("Cursor")},
        {QStringLiteral("windsurf"), QStringLiteral("Windsurf")},
        {QStringLiteral("vscode"), QStringLiteral("VS Code")},
        {QStringLiteral("antigravity"), QStringLiteral("Antigravity")},
    };
    return targets;
}
