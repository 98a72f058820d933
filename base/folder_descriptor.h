// Folders held open by descriptor: a walk's root by its path, a subfolder opened from
// its parent's descriptor without following a link, and the identity of what was opened.
#pragma once

#include <string>
#include <sys/types.h>

// Which file an open descriptor or a name reached: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a path names, links followed; false when it names nothing.
bool IdentityOf(const std::string& path, FileIdentity& identity);

class FolderDescriptor {
public:
    FolderDescriptor() = default; // closed
    // The folder a path names; a link to a folder is followed (the path was chosen).
    static FolderDescriptor AtPath(const std::string& path);
    // The entry name of the folder open as parentFd, only when it is a folder itself:
    // a link in its place is never followed (ELOOP or ENOTDIR instead).
    static FolderDescriptor Below(int parentFd, const std::string& name);
    // Another descriptor of the same open folder.
    static FolderDescriptor Duplicate(int fd);
    ~FolderDescriptor();
    FolderDescriptor(FolderDescriptor&& other) noexcept;
    FolderDescriptor& operator=(FolderDescriptor&& other) noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    int Error() const { return error_; } // the system's errno when it could not be opened
    FileIdentity Identity() const;       // of the open folder
    void Close();

private:
    void Adopt(int fd);

    int fd_ = -1;
    int error_ = 0;
};
