// Opens a link with the desktop's opener (xdg-open), falling back to the default web
// browser's desktop entry, and reports the outcome as a result code of the link label.
#pragma once

#include <QString>
#include <QStringList>

class CLinkOpener {
public:
    // Result codes the link label's error texts know; a result above 32 means opened.
    static constexpr int SE_ERR_FNF = 2;
    static constexpr int SE_ERR_NOASSOC = 31;
    static constexpr int RESULT_OPENED = 33;

    /// Opens target if it is an http, https or mailto link: xdg-open first, then the
    /// text/html handler. Returns a result above 32 on success, else the failure's code.
    static int Open(const QString& target);
    /// Opens a folder of this machine in the file manager, through xdg-open; the same codes.
    static int OpenFolder(const QString& strFolder);

    /// TRUE for the only kinds of target that are opened: http://, https:// and mailto:.
    static bool IsOpenableTarget(const QString& target);

    /// The result code for xdg-open's exit status (0 opened, 2 target missing, 3 no tool).
    static int ResultFromExitStatus(int status);

    /// The argument list that runs a desktop entry's Exec value for target: cut at the
    /// first %u, %U, %f or %F, split by the entry's quoting rules, target as the last
    /// argument. Empty when the value names no program.
    static QStringList FallbackCommand(const QString& exec, const QString& target);

    /// The desktop-entry id of the default text/html handler (xdg-mime, else the
    /// mimeapps.list files); empty when there is none.
    static QString DefaultHtmlHandler();

    /// The Exec value of desktop entry id, searched in the XDG data folders; empty when
    /// the entry or its Exec key is missing.
    static QString DesktopEntryExec(const QString& id);
};
