# A FUSE file system of files that read as from one spinning disk, or as from a server
# whose every read takes the same time wherever it lands.
# Usage: python3 slow_seek_fs.py MOUNTPOINT FILES SIZE [MODE [SEEK_MS FAR_SEEK_MS MB_A_S [LOG]]]
#   FILES files of SIZE bytes each, f0000.bin on, laid out one after another on the disk
#   (f0001.bin starts where f0000.bin ends); their bytes are a fixed pattern, each file's
#   its own.
#   MODE "seek" (the default): one head, so one read at a time; a read that does not start
#   where the last one ended first seeks, for SEEK_MS (4) growing with the distance to
#   FAR_SEEK_MS (8) across the whole disk; then every read takes its bytes at MB_A_S (100).
#   MODE "flat": reads are served side by side, each after SEEK_MS wherever it lands (a
#   network server's round trip), then at MB_A_S each.
# The kernel's cache of a file is dropped at each open (FUSE's default), so every run reads
# from the "disk". Other files (a list written into the folder) can be made, written,
# renamed and removed; they are kept in memory and read at once. Each read of the disk
# appends a line to the file LOG, if given: the file's number, 1 where the read had to
# seek, else 0 (always 0 in flat mode), the offset in the file, the bytes, and the
# seconds (of the system's monotonic clock) at which it was asked for and served.
# Stays in the foreground until unmounted.
import errno
import os
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

PATTERN = bytes((i * 7 + (i >> 8) * 13 + (i >> 16)) & 0xFF for i in range(1 << 16))
PERIOD = len(PATTERN) - 3  # not a power of two, so no two files hold the same bytes


def disk_bytes(start, count):
    """The disk's bytes from start on: the pattern, repeated with a period of PERIOD."""
    out = bytearray()
    while count > 0:
        phase = start % PERIOD
        piece = PATTERN[phase:min(PERIOD, phase + count)]
        out += piece
        start += len(piece)
        count -= len(piece)
    return bytes(out)


class SlowSeekDisk(Operations):
    def __init__(self, files, size, mode, seek_ms, far_seek_ms, mb_a_s, log):
        self.names = ['f%04d.bin' % i for i in range(files)]
        self.index = {'/' + name: i for i, name in enumerate(self.names)}
        self.size, self.flat = size, mode == 'flat'
        self.seek, self.far = seek_ms / 1000.0, far_seek_ms / 1000.0
        self.span = max(1, files * size)
        self.rate = mb_a_s * 1e6
        self.head = 0
        self.seeks = self.reads = 0
        self.head_lock = threading.Lock()
        self.log = log
        self.log_lock = threading.Lock()
        self.other = {}  # the files written here, by path: [bytes, time]

    def name_free(self, path):
        if path in self.index or path == '/' or '/' in path[1:]:
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        if path == '/':
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_mtime=1000, st_ctime=1000)
        if path in self.other:
            data, when = self.other[path]
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=len(data), st_mtime=when, st_ctime=when)
        if path not in self.index:
            raise FuseOSError(errno.ENOENT)
        return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size, st_mtime=1000, st_ctime=1000)

    def readdir(self, path, fh):
        return ['.', '..'] + self.names + [path[1:] for path in self.other]

    def create(self, path, mode, fi=None):
        self.name_free(path)
        self.other[path] = [bytearray(), time.time()]
        return 0

    def write(self, path, data, offset, fh):
        entry = self.other[path]
        entry[0][offset:offset + len(data)] = data
        entry[1] = time.time()
        return len(data)

    def truncate(self, path, length, fh=None):
        if path not in self.other:
            raise FuseOSError(errno.EACCES)
        del self.other[path][0][length:]

    def rename(self, old, new):
        if old not in self.other:
            raise FuseOSError(errno.EACCES)
        self.name_free(new)
        self.other[new] = self.other.pop(old)

    def unlink(self, path):
        if path not in self.other:
            raise FuseOSError(errno.EACCES)
        del self.other[path]

    def chmod(self, path, mode):
        return 0

    def utimens(self, path, times=None):
        return 0

    def read(self, path, size, offset, fh):
        if path in self.other:
            return bytes(self.other[path][0][offset:offset + size])
        if path not in self.index:
            raise FuseOSError(errno.ENOENT)
        count = max(0, min(size, self.size - offset))
        start = self.index[path] * self.size + offset
        asked = time.monotonic()
        seeked = False
        if self.flat:
            time.sleep(self.seek + count / self.rate)
        else:
            with self.head_lock:
                self.reads += 1
                seeked = start != self.head
                if seeked:
                    self.seeks += 1
                    time.sleep(self.seek + (self.far - self.seek) * abs(start - self.head) / self.span)
                time.sleep(count / self.rate)
                self.head = start + count
                self.note(path, seeked, offset, count, asked)
        if self.flat:
            self.note(path, seeked, offset, count, asked)
        return disk_bytes(start, count)

    def note(self, path, seeked, offset, count, asked):
        if not self.log:
            return
        with self.log_lock, open(self.log, 'a') as log:
            log.write('%d %d %d %d %.6f %.6f\n' % (self.index[path], seeked, offset, count, asked, time.monotonic()))


if __name__ == '__main__':
    args = sys.argv[1:]
    mode = args[3] if len(args) > 3 else 'seek'
    numbers = [float(a) for a in args[4:7]] if len(args) > 6 else [4, 8, 100]
    disk = SlowSeekDisk(int(args[1]), int(args[2]), mode, *numbers, args[7] if len(args) > 7 else None)
    FUSE(disk, args[0], foreground=True)
