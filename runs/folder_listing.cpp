// Folder enumeration with readdir on a descriptor and the quicksort of the listing.
#include "runs/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/ansi_text.h"
#include "base/folder_descriptor.h"
#include "lists/list_format.h"

FileNameEntry MakeFileEntry(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {EntryKind::File, name, std::string()};
    return {EntryKind::File, name.substr(0, dot), name.substr(dot)};
}

namespace {

enum class EntryType { Skip, Folder, File };

EntryType Classify(int folderFd, unsigned char type, const char* name)
{
    if (type == DT_DIR) return EntryType::Folder;
    if (type != DT_LNK && type != DT_UNKNOWN) return EntryType::File;
    struct stat st;
    if (type == DT_UNKNOWN) {
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::File;
        if (S_ISDIR(st.st_mode)) return EntryType::Folder;
        if (!S_ISLNK(st.st_mode)) return EntryType::File;
    }
    // A link: never followed into a folder (a link to an ancestor would loop).
    if (::fstatat(folderFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return EntryType::Skip;
    return EntryType::File;
}

// An entry's key with its first eight bytes as one number (big-endian, zeros after the
// end): most comparisons end there, and give what the strings' comparison gives.
struct SortKey {
    uint64_t head = 0;
    std::string text;

    explicit SortKey(std::string key) : text(std::move(key))
    {
        for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    SortKey() = default;
    bool operator<(const SortKey& other) const { return head != other.head ? head < other.head : text < other.text; }
    bool operator>(const SortKey& other) const { return other < *this; }
};

// Hoare partition exactly as the classic recursive form does it; only the order in
// which the two independent parts are sorted differs, which bounds the depth. It sorts
// the entries' indexes, so an exchange moves two numbers, not two entries and their keys.
void Quicksort(std::vector<uint32_t>& order, const std::vector<SortKey>& keys, int low, int high)
{
    while (low < high) {
        int i = low, j = high;
        const SortKey& pivot = keys[order[size_t(low + high) / 2]]; // its key, wherever it moves
        do {
            while (keys[order[i]] < pivot) ++i;
            while (keys[order[j]] > pivot) --j;
            if (i <= j) {
                if (i < j) std::swap(order[i], order[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - low < high - i) {
            if (low < j) Quicksort(order, keys, low, j);
            low = i;
        } else {
            if (i < high) Quicksort(order, keys, i, high);
            high = j;
        }
    }
}

} // namespace

FileNames ListFolderAt(int folderFd, bool includeSubfolders, int& error)
{
    FileNames listing;
    error = 0;
    // Read from the folder's own descriptor, from its start: no other descriptor is
    // opened (nor waited for where they are short).
    if (::lseek(folderFd, 0, SEEK_SET) < 0) {
        error = errno;
        return listing;
    }
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(folderFd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0) error = errno;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            EntryType type = Classify(folderFd, entry->d_type, entry->d_name);
            if (type == EntryType::Skip) continue;
            if (type == EntryType::Folder) {
                if (includeSubfolders) listing.push_back({EntryKind::Folder, name, std::string()});
            } else {
                listing.push_back(MakeFileEntry(name));
            }
        }
    }
    return listing;
}

FileNames ListFolder(const std::string& root, const std::string& prefix, bool includeSubfolders)
{
    const FolderDescriptor folder = FolderDescriptor::AtPath(root + kPathDelimiter + prefix);
    int error = 0;
    return folder.IsOpen() ? ListFolderAt(folder.Descriptor(), includeSubfolders, error) : FileNames();
}

size_t FoldersFirst(const FileNames& listing)
{
    size_t count = 0;
    while (count < listing.size() && listing[count].Kind == EntryKind::Folder) ++count;
    return count;
}

std::string EntryKey(const FileNames& listing, int index)
{
    const FileNameEntry& entry = listing[size_t(index)];
    std::string key;
    key.reserve(1 + entry.Ext.size() + entry.Name.size());
    key += char(entry.Kind);
    AppendAnsiUpperCase(key, entry.Ext);
    AppendAnsiUpperCase(key, entry.Name);
    return key;
}

void SortEntries(FileNames& listing, int low, int high)
{
    if (low >= high) return;
    std::vector<SortKey> keys(listing.size());
    std::vector<uint32_t> order(listing.size());
    for (int k = low; k <= high; ++k) {
        keys[size_t(k)] = SortKey(EntryKey(listing, k));
        order[size_t(k)] = uint32_t(k);
    }
    Quicksort(order, keys, low, high);
    FileNames sorted;
    sorted.reserve(size_t(high - low + 1));
    for (int k = low; k <= high; ++k) sorted.push_back(std::move(listing[order[size_t(k)]]));
    std::move(sorted.begin(), sorted.end(), listing.begin() + low);
}
