// POSIX list writer. The list is written to a temporary in its own folder, which the
// writer holds open by descriptor: an unnamed O_TMPFILE where the file system has them,
// else a hidden ".Info_md5.txt.XXXXXX" (flock-ed while it is written, so a later run can
// tell one left behind by a killed run). When complete it is given a hidden name if it
// has none (linked through /proc, or copied into a named one where there is no /proc),
// synced and renamed over the list's name, and the folder is synced. renameat()
// replaces a link rather than following it, so the list is never written through a
// link planted in its place. Lines are gathered here and written in large pieces, so
// that every failed write is seen with the system's reason.
#include "lists/list_writer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/file_services.h"
#include "base/in_out_error.h"
#include "lists/list_format.h"
#include "lists/list_paths.h"
#include "lists/list_texts.h"

namespace {

constexpr size_t kWriteChunk = 64 * 1024;
const std::string kTemporaryStem = std::string(".") + kListName;
constexpr size_t kSuffixLength = 6;
constexpr int kNameAttempts = 100;

std::string FolderOf(const std::string& path)
{
    const std::string folder = FolderPart(path);
    return folder.empty() ? std::string(".") : folder;
}

std::string TemporaryName()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread draws from its own: a shared generator's state is torn by two threads
    // drawing at once.
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string suffix(kSuffixLength, 'X');
    for (char& c : suffix) c = kChars[pick(generator)];
    return kTemporaryStem + "." + suffix;
}

// A descriptor closed on every way out of a scope.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The writers alive, and whether the program is ending at once; a temporary is named,
// and a list put in place, under the lock only, so that the end sees every name.
struct Writers {
    std::mutex lock;
    std::set<ListWriter*> alive;
    bool abandoned = false;
};

Writers& AllWriters()
{
    static Writers* writers = new Writers; // never destroyed: a thread may write at the end
    return *writers;
}

// The named temporaries where a signal's handler finds them without a lock: a slot is
// kNamed while its name may be in its folder. A writer that finds none free keeps its
// temporary out of them (a signal then leaves it, for the next run to remove).
struct TemporarySlot {
    enum : int { kFree, kTaken, kNamed };
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[32] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
TemporarySlot temporarySlots[8];

} // namespace

bool ListWriter::AbandonAll(std::chrono::milliseconds patience)
{
    Writers& writers = AllWriters();
    std::unique_lock lock(writers.lock, std::defer_lock);
    // Tried again and again rather than timed_mutex's timed wait, which ThreadSanitizer does
    // not see through (glibc's pthread_mutex_clocklock).
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writers.abandoned = true;
    for (ListWriter* writer : writers.alive)
        if (!writer->temporary_.empty()) ::unlinkat(writer->folder_, writer->temporary_.c_str(), 0);
    return true;
}

void ListWriter::RemoveTemporariesAtOnce()
{
    for (TemporarySlot& slot : temporarySlots)
        if (slot.state.load(std::memory_order_acquire) == TemporarySlot::kNamed) ::unlinkat(slot.folder, slot.name, 0);
}

void ListWriter::HoldTheName(const std::string& name)
{
    temporary_ = name;
    if (name.size() >= sizeof TemporarySlot::name) return;
    for (int i = 0; i < int(std::size(temporarySlots)); ++i) {
        TemporarySlot& slot = temporarySlots[i];
        int free = TemporarySlot::kFree;
        if (!slot.state.compare_exchange_strong(free, TemporarySlot::kTaken, std::memory_order_acquire)) continue;
        slot.folder = folder_;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.state.store(TemporarySlot::kNamed, std::memory_order_release);
        slot_ = i;
        return;
    }
}

void ListWriter::LetTheNameGo()
{
    temporary_.clear();
    if (slot_ >= 0)
        temporarySlots[std::exchange(slot_, -1)].state.store(TemporarySlot::kFree, std::memory_order_release);
}

bool ListWriter::UnlessAbandoned(const std::function<void()>& change)
{
    Writers& writers = AllWriters();
    const std::lock_guard lock(writers.lock);
    if (writers.abandoned) return false;
    change();
    return true;
}

ListWriter::ListWriter(const std::string& path) : name_(NamePart(path)), shown_(path)
{
    folder_ = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) Fail(kCannotCreate, errno);
    CreateOrClose();
}

ListWriter::ListWriter(int folderFd, const std::string& name, const std::string& shownPath)
    : name_(name), shown_(shownPath)
{
    folder_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) Fail(kCannotCreate, errno);
    CreateOrClose();
}

ListWriter::~ListWriter()
{
    if (fd_ >= 0) ::close(fd_);
    {
        Writers& writers = AllWriters();
        const std::lock_guard lock(writers.lock);
        writers.alive.erase(this);
        if (!temporary_.empty() && !writers.abandoned) ::unlinkat(folder_, temporary_.c_str(), 0);
        LetTheNameGo(); // before the folder's descriptor goes
    }
    if (folder_ >= 0) ::close(folder_);
}

void ListWriter::CreateOrClose()
{
    try {
        {
            Writers& writers = AllWriters();
            const std::lock_guard lock(writers.lock);
            writers.alive.insert(this);
        }
        Create();
    } catch (...) {
        {
            Writers& writers = AllWriters();
            const std::lock_guard lock(writers.lock);
            writers.alive.erase(this);
        }
        ::close(std::exchange(folder_, -1));
        throw;
    }
}

void ListWriter::Create()
{
    struct stat st;
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        Fail(kCannotCreate, EISDIR);
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ < 0) return CreateNamed();
    ::flock(fd_, LOCK_EX); // held on the name it gets at the end, until it is renamed
}

void ListWriter::CreateNamed()
{
    Writers& writers = AllWriters();
    const std::lock_guard gate(writers.lock); // the name is known to AbandonAll as soon as it exists
    if (writers.abandoned) Fail(kCannotCreate, ECANCELED);
    for (int attempt = 0;; ++attempt) {
        const std::string name = TemporaryName();
        const int fd = ::openat(folder_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == kNameAttempts)) Fail(kCannotCreate, errno);
        if (fd < 0) continue;
        // Locked from here on; another run that took it for abandoned before the lock
        // was taken has removed its name: then it is another one.
        ::flock(fd, LOCK_EX);
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            fd_ = fd;
            HoldTheName(name);
            return;
        }
        ::close(fd);
        if (attempt == kNameAttempts) Fail(kCannotCreate, ENOENT);
    }
}

bool ListWriter::IsTemporaryName(std::string_view fileName)
{
    const std::string_view stem = kTemporaryStem;
    return fileName.size() == stem.size() + 1 + kSuffixLength && fileName.starts_with(stem) &&
           fileName[stem.size()] == '.' && fileName.find('.', stem.size() + 1) == std::string_view::npos;
}

bool ListWriter::RemoveAbandoned(int folderFd, const std::string& name)
{
    const Descriptor file{::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0 || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat opened, named;
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return false;
    return ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

bool ListWriter::CanCarry(std::string_view path)
{
    // Asked of every file: the three are control codes, which names seldom hold.
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 && (c == '\r' || c == '\n' || c == '\x1A')) return false;
    return true;
}

void ListWriter::WriteLine(const std::string& line)
{
    pending_ += line;
    pending_ += "\r\n";
    if (pending_.size() >= kWriteChunk) WritePending();
}

void ListWriter::WriteEntry(const MD5Digest& digest, bool lowerCase, const std::string& path)
{
    AppendDigestHex(pending_, digest, lowerCase);
    pending_ += " *";
    pending_ += path;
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

bool ListWriter::LinkTheTemporary()
{
    // An unnamed temporary gets a hidden name first: linkat cannot replace a name.
    Writers& writers = AllWriters();
    const std::lock_guard gate(writers.lock);
    if (writers.abandoned) Fail(kCannotCreate, ECANCELED);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = TemporaryName();
        if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            HoldTheName(name);
            return true;
        }
        if (errno != EEXIST) break;
    }
    return false;
}

void ListWriter::NameTheTemporary()
{
    if (!temporary_.empty() || LinkTheTemporary()) return;
    // No /proc to link it through: its bytes go into a named temporary.
    const Descriptor unnamed{std::exchange(fd_, -1)};
    CreateNamed();
    for (off_t at = 0;;) {
        pending_.resize(kWriteChunk);
        const ssize_t got = ::pread(unnamed.fd, pending_.data(), kWriteChunk, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail(kCannotWrite, errno);
        pending_.resize(size_t(got));
        if (got == 0) return;
        WritePending();
        at += got;
    }
}

void ListWriter::Close()
{
    WritePending();
    NameTheTemporary();
    if (::fsync(fd_) != 0 && errno != EINVAL) Fail(kCannotWrite, errno);
    {
        Writers& writers = AllWriters();
        const std::lock_guard gate(writers.lock); // never once the program is ending
        if (writers.abandoned) Fail(kCannotCreate, ECANCELED);
        if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) Fail(kCannotCreate, errno);
        LetTheNameGo();
    }
    ::close(std::exchange(fd_, -1)); // synced: closing it reports nothing more
    // The new name lasts once the folder is synced too.
    if (::fsync(folder_) != 0 && errno != EINVAL) Fail(kCannotWrite, errno);
}

void ListWriter::Fail(const char* what, int error) { throw EInOutError(what + shown_ + ": " + ErrorReason(error)); }

void WriteListHeader(ListWriter& list)
{
    for (const std::string& line : ListHeaderLines()) list.WriteLine(line);
}
