// Start-up: the application object, the one window, the message loop.
#include <cstdio>
#include <cstdlib>

#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

int main(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(platform && *platform)) {
        std::fprintf(stderr, "MD5_Zolvane: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
                             "start it from a desktop session.\n");
        return 1;
    }
    TApplication application(argc, argv);
    TForm1 form;
    Form1 = &form;
    return application.Run(form);
}
