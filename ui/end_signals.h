// The program ended by a signal (a logout's SIGTERM, Ctrl+C's SIGINT, a closed terminal's
// SIGHUP) as closing its window ends it.
#pragma once

// From the first call on (later calls do nothing): SIGTERM, SIGINT and SIGHUP take away
// the named temporaries of the lists being written, so that the old lists stay and nothing
// is left, and then end the process by that very signal.
void EndBySignalsAsByTheClose();
