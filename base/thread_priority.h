// The digest threads' place beside the window's and the run's thread: a nice step below
// them, so that those two win their wake-ups on a busy machine.
#pragma once

// How far below its starter a thread that works in the background runs (in nice steps).
inline constexpr int kBackgroundNiceStep = 10;

// On the calling thread, as it begins: its nice value kBackgroundNiceStep above the one
// it started with (at most 19), its I/O priority as that gave it; where the system
// refuses, as it was.
void BeginBackgroundWork();

// Test seam: from HoldThreadStarts on, each thread waits in BeginBackgroundWork until let
// go; LetThreadsStart lets count more go (those waiting or to come), EndThreadHold all.
void HoldThreadStarts();
void LetThreadsStart(int count);
void EndThreadHold();
