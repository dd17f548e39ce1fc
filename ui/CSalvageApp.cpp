#include "CSalvageApp.h"

#include "CSalvageDlg.h"

#include <QFileInfo>

int CSalvageApp::s_argc = 1;
char* CSalvageApp::s_argv[2] = {nullptr, nullptr};

namespace {
// The toolkit's arguments are argv[0] alone; that must be in place before it starts.
int& OnlyArgv0(char* pszArgv0, int& argc, char** argv) {
    argv[0] = pszArgv0;
    argv[1] = nullptr;
    argc = 1;
    return argc;
}
} // namespace

CSalvageApp::CSalvageApp(char* pszArgv0)
    : QApplication(OnlyArgv0(pszArgv0, s_argc, s_argv), s_argv) {
    setApplicationName(ExecutableName());
}

CSalvageApp::~CSalvageApp() = default;

QString CSalvageApp::ExecutableName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

BOOL CSalvageApp::InitInstance() {
    CSalvageDlg dlg;
    m_pMainWnd = &dlg;
    // Which way the dialog ended makes no difference: the program ends with it.
    dlg.exec();
    m_pMainWnd = nullptr;
    return FALSE;
}
