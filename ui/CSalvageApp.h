// The application: starts the toolkit, runs the main dialog modally and ends with it.
#pragma once

#include "Types.h"

#include <QApplication>

class CSalvageApp : public QApplication {
public:
    /// Starts the toolkit with pszArgv0 alone, so arguments change nothing; names the
    /// application after its executable.
    explicit CSalvageApp(char* pszArgv0);
    ~CSalvageApp() override;

    /// Runs CSalvageDlg modally as the only main window; FALSE: the program ends with it.
    BOOL InitInstance();

    /// The executable's file name without its extension.
    static QString ExecutableName();

    /// What the program says when it has no display to open its window on.
    static constexpr const char* kNoDisplay =
        "quorvane needs a graphical display; quorvane-cli rescues without one";
    /// FALSE when no display is named (DISPLAY and WAYLAND_DISPLAY empty) and no platform is
    /// chosen (QT_QPA_PLATFORM): the toolkit would only abort.
    static BOOL HasDisplay();

    QWidget* m_pMainWnd = nullptr;

private:
    // QApplication keeps references to these for its whole life.
    static int s_argc;
    static char* s_argv[2];
};
