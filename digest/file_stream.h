// A read-only stream over a regular file, opened so that it can never block.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/file_services.h"
#include "digest/read_stream.h"

class FileOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileStream final : public ReadStream {
public:
    // Throws FileOpenError when the path cannot be opened for reading or does not
    // name a regular file (folders, pipes, sockets and devices are refused).
    explicit FileStream(const std::string& path);
    // Over a file already open (which must be open).
    explicit FileStream(OpenFile file);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int64_t Size() override;
    int64_t Position() override;
    void Seek(int64_t position) override;
    int32_t Read(void* buffer, int32_t count) override;
    int ReadError() const override { return readError_; }
    bool ChangedSinceOpen(int64_t bytesRead) override { return file_.ChangedSinceOpen(bytesRead); }
    bool SizeIsItsOwn() override { return file_.SizeIsItsOwn(); }
    bool OnABlockFileSystem() const { return file_.OnABlockFileSystem(); } // OpenFile's
    int Descriptor() const { return file_.Descriptor(); }
    // Another descriptor of its file in its place (OpenFile::Exchange); the one it had, left open.
    int ExchangeDescriptor(int fd) { return file_.Exchange(fd); }
    // Its descriptor given up, for the caller to close (a ring's close); it reads no more.
    int ReleaseDescriptor() { return file_.Release(); }
    // The first read made already (a ring's, from the start, of up to bytes' room): its n
    // bytes are what the first Read gives, where it asks for as many at least from the
    // start; else they are dropped and it reads as usual.
    void HoldFirstRead(std::unique_ptr<uint8_t[]> bytes, int32_t n)
    {
        held_ = std::move(bytes);
        heldBytes_ = n;
    }
    // Makes the first read ask for bytes already in memory only (RWF_NOWAIT), falling back
    // to an ordinary read: FirstReadWaited then tells whether the file was in memory.
    void ProbeTheFirstRead() { probed_ = false; }
    // Makes the first read ask for one page only, unless it is a probe (the read of the
    // rest of the block follows at once, StreamEnd::ReadBlock): the kernel's read-ahead of
    // a file read from the disk then starts at 16 KiB and grows fourfold (64 KiB, 256 KiB,
    // the rest), where a first read of a whole block starts it at 256 KiB with the rest in
    // one request; a virtual disk served 2,000 cold files of 1 MiB so 1.5x faster (15
    // threads; 1.6x with one). In memory it costs one call more.
    void ReadAPageFirst() { pageFirst_ = true; }
    static constexpr int32_t kFirstReadOfAPage = 4096;
    // Whether the first read, probed, had to wait for the disk.
    bool FirstReadWaited() const { return waited_; }
    // Whether the file system refused to say where its files may wait for a disk
    // (ProbesUnansweredAt: FUSE refuses RWF_NOWAIT with EOPNOTSUPP); the first read was an
    // ordinary one then. tmpfs and overlayfs refuse it too: their files count as in memory.
    bool FirstReadUnanswered() const { return unanswered_; }

    // Reads interrupted by a signal are tried again this many times, then fail: a file
    // system that answers every read so never holds the window for good.
    static constexpr int kInterruptedReads = 100;

private:
    OpenFile file_;
    int64_t position_ = 0;
    int readError_ = 0;
    bool probed_ = true; // no probe unless asked
    bool pageFirst_ = false;
    bool waited_ = false;
    bool unanswered_ = false;
    std::unique_ptr<uint8_t[]> held_; // HoldFirstRead's
    int32_t heldBytes_ = 0;
};
