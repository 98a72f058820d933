// Start-up: the command line, the application object, the one window, the message loop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QGuiApplication>

#include "base/file_services.h"
#include "base/path_look.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"
#include "ui/app_icon.h"
#include "ui/command_line.h"
#include "ui/start_path.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

// Where "--" stands among the arguments, or argc when it does not.
int DashesAt(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--") return i;
    return argc;
}

// A relative path is taken from the folder the program was started in.
std::string Absolute(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

} // namespace

int main(int argc, char** argv)
{
    // The help and the version need no display: answered before one is looked for.
    if (AsksForText(Arguments(argc, argv))) {
        const CommandLine line = ReadCommandLine(Arguments(argc, argv));
        std::fputs((line.ask == CommandLine::Ask::Version ? VersionText() : HelpText()).c_str(), stdout);
        return 0;
    }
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
    // Qt takes its own options (-reverse, -style NAME) wherever they stand: it is shown only
    // the arguments before "--", so that every one after it stays a path.
    const int dashes = DashesAt(argc, argv);
    int qtArgc = dashes;
    std::vector<char*> qtArgv(argv, argv + dashes);
    qtArgv.push_back(nullptr);
    TApplication application(qtArgc, qtArgv.data()); // takes Qt's own options out of qtArgv
    std::vector<std::string> arguments = Arguments(qtArgc, qtArgv.data());
    for (int i = dashes; i < argc; ++i) arguments.emplace_back(argv[i]);
    const CommandLine line = ReadCommandLine(arguments);
    if (line.ask == CommandLine::Ask::Wrong) {
        std::fprintf(stderr, "MD5_Zolvane: %s; см. MD5_Zolvane --help\n", line.problem.c_str());
        return 2;
    }
    TForm1 form;
    Form1 = &form;
    if (!line.path.empty()) {
        const std::string path = Absolute(line.path);
        form.OpenStartPath(path, KindOfStartPath(path, int(kPatientLook.count())));
    }
    return application.Run(form);
}
