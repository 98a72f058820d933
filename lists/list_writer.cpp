// List writer over QSaveFile, which writes to an unnamed or temporary file beside the
// target and renames it into place on commit. Lines are gathered here and written in
// large pieces straight through to the file, so that every failed write is seen with
// the system's reason (a short write is retried and then fails with it).
#include "lists/list_writer.h"

#include <QSaveFile>
#include <set>
#include <string_view>

#include "base/in_out_error.h"

namespace {

constexpr size_t kWriteChunk = 64 * 1024;

// The targets of the lists open for writing in this process (runs may nest); looked
// up by string_view, so the folder walk asks about every file without allocating.
std::multiset<std::string, std::less<>>& OpenLists()
{
    static std::multiset<std::string, std::less<>> lists;
    return lists;
}

} // namespace

ListWriter::ListWriter(const std::string& path)
    : path_(path), file_(std::make_unique<QSaveFile>(QString::fromUtf8(path)))
{
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) Fail("Не удалось создать файл ");
    OpenLists().insert(path_);
}

ListWriter::~ListWriter() { OpenLists().erase(OpenLists().find(path_)); }

bool ListWriter::IsTemporaryOfOpenList(const std::string& path)
{
    constexpr size_t kSuffix = 7; // ".XXXXXX"
    if (path.size() <= kSuffix || path[path.size() - kSuffix] != '.') return false;
    return OpenLists().count(std::string_view(path.data(), path.size() - kSuffix)) > 0;
}

void ListWriter::WriteLine(const std::string& line)
{
    pending_ += line;
    pending_ += "\r\n";
    if (pending_.size() >= kWriteChunk) WritePending();
}

void ListWriter::WritePending()
{
    const char* data = pending_.data();
    qint64 left = qint64(pending_.size());
    while (left > 0) {
        const qint64 written = file_->write(data, left);
        if (written <= 0) Fail("Ошибка записи в файл ");
        data += written;
        left -= written;
    }
    pending_.clear();
}

void ListWriter::Close()
{
    WritePending();
    if (!file_->commit()) Fail("Ошибка записи в файл ");
}

void ListWriter::Fail(const char* what)
{
    std::string reason = file_->errorString().toStdString();
    file_->cancelWriting();
    throw EInOutError(what + path_ + ": " + reason);
}
