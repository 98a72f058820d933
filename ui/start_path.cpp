// What the start path names, and where the window puts it.
#include "ui/start_path.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/ansi_text.h"
#include "lists/list_encoding.h"
#include "lists/list_format.h"
#include "ui/MD5Zolvane.h"

namespace {

constexpr size_t kSniffBytes = 64 * 1024;

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the thread found; it may outlive the wait, so it is shared.
struct Sniff {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    StartPathKind kind = StartPathKind::File;
};

StartPathKind LookAt(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return StartPathKind::File;
    if (S_ISDIR(info.st_mode)) return StartPathKind::Folder;
    if (IsListName(path)) return StartPathKind::List;
    if (!S_ISREG(info.st_mode)) return StartPathKind::File; // a FIFO, a device: never read
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return StartPathKind::File;
    std::string start(kSniffBytes, '\0');
    size_t got = 0;
    while (got < start.size()) {
        const ssize_t n = ::read(fd, start.data() + got, start.size() - got);
        if (n <= 0) break; // the end, an error, or a FIFO put in place since the look-up
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    start.resize(got);
    return KindOfFileStart(start);
}

} // namespace

bool IsListName(const std::string& path)
{
    const std::string name = AnsiLowerCase(NameOf(path));
    return EndsWith(name, ".md5") || EndsWith(name, ".md5sum") || name == AnsiLowerCase(kListName);
}

StartPathKind KindOfFileStart(const std::string& start)
{
    // Read as the list reader reads its first block: UTF-16 as the UTF-8 it holds, a list
    // ended by zero bytes cut at zeros only (its names may hold LFs), any other at LFs and
    // zeros; a UTF-8 byte-order mark at a line's start skipped.
    const ListEncoding encoding = EncodingOf(start);
    const std::string text = encoding == ListEncoding::Bytes
                                 ? start
                                 : Utf16ToUtf8(std::string_view(start).substr(Utf16MarkLength(start)), encoding);
    const bool zeroEnded = encoding == ListEncoding::Bytes && IsZeroEndedList(start);
    const std::string_view ends = zeroEnded ? std::string_view("\0", 1) : std::string_view("\n\0", 2);
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find_first_of(ends, from);
        // A last line cut by the read's bound is taken as it is: its digest comes first.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + from, end - from);
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        const ListLine parsed = ParseListLine(std::string(line));
        if (parsed.kind == LineKind::Entry) return StartPathKind::List;
        if (parsed.kind == LineKind::NotAnEntry) return StartPathKind::File;
        from = end + 1;
    }
    return StartPathKind::File;
}

StartPathKind KindOfStartPath(const std::string& path, int waitMs)
{
    const auto sniff = std::make_shared<Sniff>();
    try {
        std::thread([sniff, path] {
            const StartPathKind kind = LookAt(path);
            const std::lock_guard<std::mutex> lock(sniff->mutex);
            sniff->kind = kind;
            sniff->answered = true;
            sniff->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return IsListName(path) ? StartPathKind::List : StartPathKind::File; // no thread to be had
    }
    std::unique_lock<std::mutex> lock(sniff->mutex);
    if (sniff->done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return sniff->answered; }))
        return sniff->kind;
    return IsListName(path) ? StartPathKind::List : StartPathKind::File;
}

void TForm1::OpenStartPath(const std::string& path, StartPathKind kind)
{
    TRadioButton* mode = kind == StartPathKind::List     ? RadioButton3
                         : kind == StartPathKind::Folder ? RadioButton2
                                                         : RadioButton1;
    TEdit* box = kind == StartPathKind::List ? Edit3 : kind == StartPathKind::Folder ? Edit2 : Edit1;
    PageControl1->setCurrentWidget(kind == StartPathKind::List ? static_cast<QWidget*>(TabSheet2) : TabSheet1);
    if (!mode->Checked()) mode->SetChecked(true); // runs the option's handler
    ShowPicked(box, path);
}
