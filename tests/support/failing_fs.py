# A FUSE file system whose folders fail as a failing disk or server makes them fail:
# "broken" cannot be listed at all (EIO), "partway" fails after its first part.
# Usage: python3 failing_fs.py MOUNTPOINT (stays in the foreground until unmounted).
import errno
import stat
import sys

from fusepy import FUSE, FuseOSError, Operations

PARTWAY = ['entry-%04d-%s' % (i, 'n' * 60) for i in range(300)]


class FailingFolders(Operations):
    def __init__(self):
        self.files = {'/ok.txt': b'ok\n', '/good/x.txt': b'x\n'}
        self.dirs = {'/': ['ok.txt', 'good', 'broken', 'partway'], '/good': ['x.txt'], '/broken': [],
                     '/partway': PARTWAY}
        self.handles = 0
        self.calls = {}

    def getattr(self, path, fh=None):
        if path in self.dirs:
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path in self.files:
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=len(self.files[path]))
        if path.startswith('/partway/') and path[len('/partway/'):] in PARTWAY:
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=0)
        raise FuseOSError(errno.ENOENT)

    def opendir(self, path):
        self.handles += 1
        return self.handles

    def readdir(self, path, fh):
        if path == '/broken':
            raise FuseOSError(errno.EIO)
        if path == '/partway':
            # Entries with offsets come one buffer at a time; for every opening of
            # the folder, the buffer after the first fails.
            self.calls[fh] = self.calls.get(fh, 0) + 1
            if self.calls[fh] > 1:
                raise FuseOSError(errno.EIO)
            return [(name, None, i + 1) for i, name in enumerate(['.', '..'] + PARTWAY)]
        return ['.', '..'] + self.dirs[path]

    def read(self, path, size, offset, fh):
        data = self.files.get(path, b'')
        return data[offset:offset + size]


if __name__ == '__main__':
    FUSE(FailingFolders(), sys.argv[1], foreground=True, direct_io=True)
