// The program's endings at once: by a signal (a logout's SIGTERM, Ctrl+C's SIGINT, a
// closed terminal's SIGHUP) as by closing its window, and within a second whatever waits.
#pragma once

// From the first call on (later calls do nothing): SIGTERM, SIGINT and SIGHUP take away
// the named temporaries of the lists being written, so that the old lists stay and nothing
// is left, and then end the process by that very signal.
void EndBySignalsAsByTheClose();

// From here on the process ends within a second whatever waits (SIGALRM's own action): a
// removal of a list's temporary in a folder whose file system does not answer ends so, the
// waiting thread left behind as the kernel keeps it. Safe in a signal's handler.
void EndWithinASecond();
