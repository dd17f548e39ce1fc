// quorvane: the dialog that rescues the readable audio of a damaged WAV file.
#include "CSalvageApp.h"

int main(int /*argc*/, char** argv) {
    CSalvageApp app(argv[0]);
    app.InitInstance();
    return 0;
}
