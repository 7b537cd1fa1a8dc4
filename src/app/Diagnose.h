#pragma once

/// `vyre-runner --diagnose`: prints, one "key: value" line each under short
/// headings, what an answer to a problem report needs: the build, Qt, the
/// session, the tray watcher and hosts, the X tray, the notification server,
/// the vyre:// handler, the helper tool, the watch agent's unit and the
/// settings and runtime folders. Never a token or a link. Needs no display
/// and no bus; each bus call and command waits at most two seconds, and the
/// whole report gives up after twenty. Returns the exit status (0).
int runDiagnose(int argc, char **argv);
