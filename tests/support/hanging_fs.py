# A FUSE file system whose calls wait as a hung server or a dying disk makes them wait:
# the first read of "hang/slow.bin" waits until the file RELEASE_READ exists, the
# listing of "listing" until RELEASE_LISTING does; each file of "delayed" answers its reads after a delay of its own
# (DELAYS_MS, one a file, in the order of their names), so that files end out of order; the
# open of "opening/x.bin" waits until RELEASE_OPEN exists (the folder is there only when it is given),
# and so does every new file's creation, which is then refused as on a read-only file system;
# the look-up of the folder "stuck" and of its file "file.txt" waits until RELEASE_STAT exists
# (the folder is there only when it is given, and no listing names it).
# Usage: python3 hanging_fs.py MOUNTPOINT RELEASE_READ RELEASE_LISTING DELAYS_MS [RELEASE_OPEN [RELEASE_STAT]]
# (stays in the foreground until unmounted; DELAYS_MS like "40,0,25").
import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


def pattern(size, seed):
    return bytes((i * 131 + seed) % 251 for i in range(size))


class Hanging(Operations):
    def __init__(self, release_read, release_listing, delays, release_open, release_stat):
        self.release_read = release_read
        self.release_stat = release_stat
        self.release_listing = release_listing
        self.release_open = release_open
        self.delays = {'/delayed/d%02d.bin' % i: ms / 1000.0 for i, ms in enumerate(delays)}
        self.files = {'/ok.txt': b'ok\n', '/hang/slow.bin': pattern(300000, 1), '/hang/after.txt': b'after\n',
                      '/listing/inside.txt': b'inside\n', '/opening/x.bin': b'x\n'}
        for i, name in enumerate(sorted(self.delays)):
            self.files[name] = pattern(70000 + 1000 * i, i)
        self.dirs = {'/': ['ok.txt', 'hang', 'listing', 'delayed'], '/hang': ['slow.bin', 'after.txt'],
                     '/listing': ['inside.txt'], '/delayed': [n.split('/')[-1] for n in sorted(self.delays)]}
        if release_open:
            self.dirs['/'].append('opening')
            self.dirs['/opening'] = ['x.bin']
        if release_stat:
            self.dirs['/stuck'] = ['file.txt']
            self.files['/stuck/file.txt'] = b'stuck\n'

    @staticmethod
    def wait_for(release):
        while not os.path.exists(release):
            time.sleep(0.002)

    def getattr(self, path, fh=None):
        if self.release_stat and (path == '/stuck' or path.startswith('/stuck/')):
            self.wait_for(self.release_stat)
        if path in self.dirs:
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path in self.files:
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=len(self.files[path]))
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        if path == '/listing':
            self.wait_for(self.release_listing)
        return ['.', '..'] + self.dirs[path]

    def open(self, path, flags):
        if path == '/opening/x.bin':
            self.wait_for(self.release_open)
        return 0

    def create(self, path, mode, fi=None):
        if self.release_open:
            self.wait_for(self.release_open)
        raise FuseOSError(errno.EROFS)

    def read(self, path, size, offset, fh):
        if path == '/hang/slow.bin' and offset == 0:
            self.wait_for(self.release_read)
        if path in self.delays:
            time.sleep(self.delays[path])
        return self.files[path][offset:offset + size]


if __name__ == '__main__':
    delays = [int(ms) for ms in sys.argv[4].split(',') if ms] if len(sys.argv) > 4 else []
    release_open = sys.argv[5] if len(sys.argv) > 5 else ''
    release_stat = sys.argv[6] if len(sys.argv) > 6 else ''
    FUSE(Hanging(sys.argv[2], sys.argv[3], delays, release_open, release_stat), sys.argv[1], foreground=True, direct_io=True, nothreads=False)
