// quorvane: the dialog that rescues the readable audio of a damaged WAV file.
#include "CSalvageApp.h"

#include <cstdio>

int main(int /*argc*/, char** argv) {
    // Over SSH or on a console there is no window to open: say so rather than abort.
    if (!CSalvageApp::HasDisplay()) {
        std::fprintf(stderr, "%s\n", CSalvageApp::kNoDisplay);
        return 1;
    }
    CSalvageApp app(argv[0]);
    app.InitInstance();
    return 0;
}
