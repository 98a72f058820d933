// A checksum list being written: lines end in CR LF, and the list is written to a
// temporary in its folder that replaces the list's name only once it is complete, so
// a failed, killed or abandoned run leaves the old list as it was. The temporary has
// no name where the file system allows (nothing is left behind then); elsewhere it is
// a hidden ".Info_md5.txt.XXXXXX", locked while it is written, which a killed run
// leaves behind until RemoveAbandoned takes it away.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "digest/md5.h"

class ListWriter {
public:
    // The list at path, in the folder the path names. Throws EInOutError when the list
    // cannot be created (its name taken by a folder, its folder missing or not writable).
    explicit ListWriter(const std::string& path);
    // The list named name in the folder open as folderFd (the writer keeps its own
    // descriptor of it); shownPath names the list in the error messages.
    ListWriter(int folderFd, const std::string& name, const std::string& shownPath);
    ~ListWriter(); // without Close, the list is discarded and the old one stays
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    void WriteLine(const std::string& line); // throws EInOutError
    // The entry line FormatListEntry(digest, lowerCase, path) makes, with no line of its own
    // made for it (one an entry cost a folder run's thread an allocation and a copy).
    void WriteEntry(const MD5Digest& digest, bool lowerCase, const std::string& path); // throws EInOutError
    // Puts the list in place as a regular file directly in its folder, replacing what
    // bears its name (a link is replaced, never followed), then syncs the folder;
    // throws EInOutError, the old list then kept, but for a failed sync of the folder:
    // the new list has replaced it then, its name perhaps not yet lasting.
    void Close();

    // Whether a file name is that of a list's temporary (".Info_md5.txt.XXXXXX"),
    // which a folder run never lists, even one left behind by a killed program.
    static bool IsTemporaryName(std::string_view fileName);
    // Removes the temporary name in the folder open as folderFd unless a writer still
    // holds it (its lock); true when it was removed.
    static bool RemoveAbandoned(int folderFd, const std::string& name);
    // Whether a path can stand in an entry line: a line break inside it would read back
    // as another path, a Ctrl+Z as the end of the list.
    static bool CanCarry(std::string_view path);

    // The program is to end at once: from here on no list replaces or removes an old one
    // and no temporary is named, and the named temporaries of the writers alive are
    // removed. Waits at most patience for a replacement under way (on a file system that
    // does not answer); false when it had to give up.
    static bool AbandonAll(std::chrono::milliseconds patience);
    // Runs change (the old list's removal) unless AbandonAll has come first; whether it ran.
    static bool UnlessAbandoned(const std::function<void()>& change);
    // Removes the named temporaries of the writers alive without a lock or an allocation,
    // so that a signal's handler may call it just before the signal ends the process.
    static void RemoveTemporariesAtOnce();

private:
    void CreateOrClose(); // the constructors' end: no descriptor is left when it throws
    void Create();
    void CreateNamed();
    void WritePending();
    void NameTheTemporary();
    bool LinkTheTemporary(); // the unnamed temporary linked under a hidden name, if it can be
    // temporary_ = name, and a slot for it where RemoveTemporariesAtOnce looks.
    void HoldTheName(const std::string& name);
    void LetTheNameGo(); // temporary_ cleared, its slot free
    [[noreturn]] void Fail(const char* what, int error);

    std::string name_;      // in its folder
    std::string shown_;     // in messages
    int folder_ = -1;       // the list's folder
    std::string temporary_; // the named temporary, once there is one
    int slot_ = -1;         // where RemoveTemporariesAtOnce finds it, while it has a slot
    std::string pending_;
    int fd_ = -1;
};

// Writes ListHeaderLines to list.
void WriteListHeader(ListWriter& list);
