# A FUSE file system over a real folder whose server stops answering when a list's
# temporary is taken away: the removal of a name ".Info_md5.txt.*", or libfuse's hiding of
# it (a rename to ".fuse_hidden*" while it is open), waits until the file RELEASE exists.
# Reads wait SLOW_MS each, so that a run over it lasts.
# Usage: python3 stuck_removal_fs.py MOUNTPOINT ROOT RELEASE SLOW_MS (stays in the
# foreground until unmounted).
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class StuckRemoval(Operations):
    def __init__(self, root, release, slow_ms):
        self.root = root
        self.release_file = release
        self.slow = slow_ms / 1000.0

    def real(self, path):
        return self.root + path

    def wait_if_temporary(self, *paths):
        if any(os.path.basename(p).startswith(('.Info_md5.txt.', '.fuse_hidden')) for p in paths):
            while not os.path.exists(self.release_file):
                time.sleep(0.005)

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self.real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {k: getattr(st, k) for k in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink',
                                             'st_size', 'st_uid')}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self.real(path))

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        time.sleep(self.slow)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        self.wait_if_temporary(path)
        os.unlink(self.real(path))

    def rename(self, old, new):
        self.wait_if_temporary(new)
        os.rename(self.real(old), self.real(new))


if __name__ == '__main__':
    FUSE(StuckRemoval(sys.argv[2], sys.argv[3], int(sys.argv[4])), sys.argv[1], foreground=True, direct_io=True,
         nothreads=False)
