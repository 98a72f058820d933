// Reading md5sum -c's output and the check's journal as verdicts per file.
#include "support/md5sum_verdicts.h"

#include <sstream>

Verdicts Md5sumVerdicts(const std::string& output)
{
    Verdicts verdicts;
    std::istringstream lines(output);
    const std::string tool = "md5sum: ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(tool + "WARNING: ")) continue;
        const size_t colon = line.rfind(": ");
        if (colon == std::string::npos) continue;
        const std::string what = line.substr(colon + 2);
        if (line.starts_with(tool)) { // "md5sum: name: reason"
            const std::string name = line.substr(tool.size(), colon - tool.size());
            if (what == "no properly formatted checksum lines found") continue;
            verdicts[name] =
                what == "No such file or directory" || what == "Not a directory" ? "missing" : "unreadable";
        } else if (what == "FAILED") {
            verdicts[line.substr(0, colon)] = "damaged";
        }
    }
    return verdicts;
}

Verdicts JournalVerdicts(const std::vector<std::string>& lines)
{
    const std::map<std::string, std::string> headings = {
        {"   Нет файла:", "missing"},
        {"   Проблемы с чтением файла:", "unreadable"},
        {"   Повреждён файл:", "damaged"},
    };
    Verdicts verdicts;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        const auto heading = headings.find(lines[i]);
        if (heading != headings.end()) verdicts[lines[i + 1]] = heading->second;
    }
    return verdicts;
}
