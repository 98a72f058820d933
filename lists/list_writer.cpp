// List writer over QSaveFile, which writes to an unnamed or temporary file beside the
// target and renames it into place on commit.
#include "lists/list_writer.h"

#include <QSaveFile>
#include <set>

#include "toolkit/in_out_error.h"

namespace {

// The targets of the lists open for writing in this process (runs may nest).
std::multiset<std::string>& OpenLists()
{
    static std::multiset<std::string> lists;
    return lists;
}

} // namespace

ListWriter::ListWriter(const std::string& path)
    : path_(path), file_(std::make_unique<QSaveFile>(QString::fromUtf8(path)))
{
    if (!file_->open(QIODevice::WriteOnly)) Fail("Не удалось создать файл ");
    OpenLists().insert(path_);
}

ListWriter::~ListWriter() { OpenLists().erase(OpenLists().find(path_)); }

bool ListWriter::IsTemporaryOfOpenList(const std::string& path)
{
    constexpr size_t kSuffix = 7; // ".XXXXXX"
    if (path.size() <= kSuffix) return false;
    const std::string target = path.substr(0, path.size() - kSuffix);
    return path[target.size()] == '.' && OpenLists().count(target) > 0;
}

void ListWriter::WriteLine(const std::string& line)
{
    std::string text = line + "\r\n";
    if (file_->write(text.data(), qint64(text.size())) != qint64(text.size()))
        Fail("Ошибка записи в файл ");
}

void ListWriter::Close()
{
    // QSaveFile::commit flushes its buffer on the way but does not look at the outcome
    // of that flush (Qt 6.4): a short final write would put a truncated list in place.
    if (!file_->flush() || file_->error() != QFileDevice::NoError) Fail("Ошибка записи в файл ");
    if (!file_->commit()) Fail("Ошибка записи в файл ");
}

void ListWriter::Fail(const char* what)
{
    std::string reason = file_->errorString().toStdString();
    file_->cancelWriting();
    throw EInOutError(what + path_ + ": " + reason);
}
