// POSIX list writer. The list is written to a temporary in its own folder: an unnamed
// O_TMPFILE where the file system has them, else a hidden ".Info_md5.txt.XXXXXX"; when
// complete it is synced, given a hidden name if it has none, and renamed over the
// list's name. rename() replaces a link rather than following it, so the list is never
// written through a link planted in its place. Lines are gathered here and written in
// large pieces, so that every failed write is seen with the system's reason.
#include "lists/list_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_services.h"
#include "base/in_out_error.h"
#include "lists/list_format.h"
#include "lists/list_paths.h"
#include "lists/list_texts.h"

namespace {

constexpr size_t kWriteChunk = 64 * 1024;
const std::string kTemporaryStem = std::string(".") + kListName;
constexpr size_t kSuffixLength = 6;

std::string FolderOf(const std::string& path)
{
    const std::string folder = FolderPart(path);
    return folder.empty() ? std::string(".") : folder;
}

std::string TemporaryPath(const std::string& folder, const std::string& suffix)
{
    return folder + kPathDelimiter + kTemporaryStem + "." + suffix;
}

std::string RandomSuffix()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string suffix(kSuffixLength, 'X');
    for (char& c : suffix) c = kChars[pick(generator)];
    return suffix;
}

mode_t FileCreationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

ListWriter::ListWriter(const std::string& path) : path_(path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(kCannotCreate, EISDIR);
    const std::string folder = FolderOf(path);
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    std::string name = TemporaryPath(folder, std::string(kSuffixLength, 'X'));
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(kCannotCreate, errno);
    temporary_ = name;
    ::fchmod(fd_, FileCreationMode());
}

ListWriter::~ListWriter()
{
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ListWriter::IsTemporaryName(std::string_view fileName)
{
    const std::string_view stem = kTemporaryStem;
    return fileName.size() == stem.size() + 1 + kSuffixLength && fileName.starts_with(stem) &&
           fileName[stem.size()] == '.' && fileName.find('.', stem.size() + 1) == std::string_view::npos;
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
    size_t left = pending_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) Fail(kCannotWrite, written < 0 ? errno : ENOSPC);
        data += written;
        left -= size_t(written);
    }
    pending_.clear();
}

void ListWriter::Close()
{
    WritePending();
    if (::fsync(fd_) != 0 && errno != EINVAL) Fail(kCannotWrite, errno);
    PutInPlace();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(path_.c_str());
        Fail(kCannotWrite, error);
    }
}

void ListWriter::PutInPlace()
{
    if (temporary_.empty()) {
        // An unnamed temporary gets a hidden name first: linkat cannot replace a name.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            std::string name = TemporaryPath(FolderOf(path_), RandomSuffix());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temporary_ = name;
            else if (errno != EEXIST || attempt == 100)
                Fail(kCannotCreate, errno);
        }
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail(kCannotCreate, errno);
    temporary_.clear();
}

void ListWriter::Fail(const char* what, int error) { throw EInOutError(what + path_ + ": " + ErrorReason(error)); }
