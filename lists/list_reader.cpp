// POSIX implementation of the list reader.
#include "lists/list_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/in_out_error.h"
#include "lists/list_texts.h"

ListReader::ListReader(const std::string& path) : path_(path), file_(path)
{
    if (!file_.IsOpen()) throw EInOutError(kCannotOpen + path + ": " + ErrorReason(file_.Error()));
    ::fcntl(file_.Descriptor(), F_SETFL, 0);
}

ListReader::~ListReader() = default;

bool ListReader::Fill()
{
    for (;;) {
        ssize_t n = ::read(file_.Descriptor(), buffer_.get(), kBufferSize);
        if (n > 0) {
            pos_ = 0;
            len_ = size_t(n);
            if (blockRead_) blockRead_();
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) throw EInOutError(kCannotRead + path_ + ": " + ErrorReason(errno));
    }
}

bool ListReader::ReadLine(std::string& line)
{
    line.clear();
    cut_ = false;
    if (atEnd_) return false;
    bool any = false;
    for (;;) {
        if (pos_ == len_ && !Fill()) {
            atEnd_ = true;
            return any;
        }
        if (first_) {
            first_ = false;
            if (len_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
            continue;
        }
        any = true;
        const char* start = buffer_.get() + pos_;
        const char* end = buffer_.get() + len_;
        const char* stop = start;
        while (stop < end && *stop != '\n' && *stop != '\r' && *stop != '\x1A') ++stop;
        const size_t room = kMaxLine - line.size();
        if (size_t(stop - start) > room) cut_ = true;
        line.append(start, std::min(size_t(stop - start), room));
        pos_ += size_t(stop - start);
        if (stop == end) continue;
        ++pos_;
        if (*stop == '\n') return true;
        if (*stop == '\x1A') {
            atEnd_ = true;
            return !line.empty();
        }
        // a CR: dropped, the line goes on
    }
}
