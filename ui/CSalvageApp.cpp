#include "CSalvageApp.h"

#include "CSalvageDlg.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int CSalvageApp::s_argc = 1;
char* CSalvageApp::s_argv[2] = {nullptr, nullptr};

namespace {

QtMessageHandler g_previousHandler = nullptr;

// While the toolkit starts, a fatal message is one about its display (none it can open, a
// display that does not answer): that ends the program with the plain word, not an abort.
void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", CSalvageApp::kNoDisplay);
        std::fflush(stderr);
        ::_exit(1);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// The toolkit's arguments are argv[0] alone; that must be in place before it starts.
int& OnlyArgv0(char* pszArgv0, int& argc, char** argv) {
    argv[0] = pszArgv0;
    argv[1] = nullptr;
    argc = 1;
    g_previousHandler = qInstallMessageHandler(OnStartMessage);
    return argc;
}

BOOL IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

CSalvageApp::CSalvageApp(char* pszArgv0)
    : QApplication(OnlyArgv0(pszArgv0, s_argc, s_argv), s_argv) {
    qInstallMessageHandler(g_previousHandler);
    setApplicationName(ExecutableName());
}

CSalvageApp::~CSalvageApp() = default;

QString CSalvageApp::ExecutableName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

BOOL CSalvageApp::HasDisplay() {
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

BOOL CSalvageApp::InitInstance() {
    CSalvageDlg dlg;
    m_pMainWnd = &dlg;
    // Which way the dialog ended makes no difference: the program ends with it.
    dlg.exec();
    m_pMainWnd = nullptr;
    return FALSE;
}
