// Start-up: the application object, the one window, the message loop.
#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>

#include "base/file_services.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"
#include "ui/app_icon.h"

int main(int argc, char** argv)
{
    RaiseOpenFileLimit(); // a descriptor short is never a file's fault
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(platform && *platform)) {
        std::fprintf(stderr, "MD5_Zolvane: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
                             "start it from a desktop session.\n");
        return 1;
    }
    // A display that names no running server: one line of ours instead of Qt's abort
    // with its advice to reinstall.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const bool noDisplay = message.contains(QLatin1String("could not connect to display")) ||
                               message.contains(QLatin1String("Could not load the Qt platform plugin")) ||
                               message.contains(QLatin1String("no Qt platform plugin could be initialized"));
        if (noDisplay && type != QtFatalMsg) return; // said once, in our words, by the fatal message
        if (noDisplay) {
            std::fprintf(stderr,
                         "MD5_Zolvane: cannot open a window on the display (%s); start it from a desktop "
                         "session.\n",
                         qPrintable(qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"))));
            std::_Exit(1);
        }
        qt_message_output(type, context, message);
    });
    QGuiApplication::setDesktopFileName(QLatin1String(kApplicationId));
    TApplication application(argc, argv);
    TForm1 form;
    Form1 = &form;
    return application.Run(form);
}
