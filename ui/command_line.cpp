// The command line: --help, --version and one path.
#include "ui/command_line.h"

#ifndef MD5Z_VERSION
// Stands in when the build passes no MD5Z_VERSION. VersionText() joins it with +, so a replacement
// has to be a string too.
#define MD5Z_VERSION "unknown"
#endif

// Help and version return from inside the loop, while a wrong argument is noted and the scan goes
// on. So "-x --help" still ends as Help, and "-x" alone as Wrong.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            return {CommandLine::Ask::Help, {}, {}};
        } else if (options && argument == "--version") {
            return {CommandLine::Ask::Version, {}, {}};
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            // The first problem found is kept: once ask is Wrong, later unknown options and
            // further paths change nothing.
            if (line.ask == CommandLine::Ask::Window)
                line = {CommandLine::Ask::Wrong, {}, "неизвестный параметр «" + argument + "»"};
        } else if (line.ask == CommandLine::Ask::Window && line.path.empty()) {
            // A lone "-" lands here too, since an option needs more than one character, and so
            // does anything after "--", such as "-x".
            line.path = argument;
        } else if (line.ask == CommandLine::Ask::Window) {
            line = {CommandLine::Ask::Wrong, {}, "открывается один путь, а не несколько"};
        }
    }
    return line;
}

// Has to agree with ReadCommandLine on these three words and on stopping at "--": main calls that
// function once this one says true, and prints the help for any answer but Version.
bool AsksForText(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h" || argument == "--version") return true;
    }
    return false;
}

std::string HelpText()
{
    return "Использование: MD5_Zolvane [ПУТЬ]\n"
           "Расчёт md5-сумм файлов и папок и проверка файлов по спискам md5-сумм.\n"
           "ПУТЬ открывается в окне: список md5-сумм (.md5, .md5sum, Info_md5.txt) на странице\n"
           "«Проверка», папка или файл на странице «Расчёт md5-суммы»; начинает работу кнопка.\n"
           "  --help     эта справка\n"
           "  --version  версия программы\n";
}

std::string VersionText() { return std::string("MD5 - Zolvane, версия ") + MD5Z_VERSION + "\n"; }
