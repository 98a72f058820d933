// The program ended by a signal (a logout's SIGTERM, Ctrl+C's SIGINT, a closed terminal's
// SIGHUP) as closing its window ends it.
#pragma once

// From the first call on (later calls do nothing): SIGTERM, SIGINT and SIGHUP abandon the
// lists being written on the window's thread (the old lists stay, no temporary is left)
// and then end the process by that very signal; a second signal before that ends it at
// once. Needs the application object.
void EndBySignalsAsByTheClose();
