// The digest threads' part of a run's descriptors, and how an open of theirs that finds
// none waits. A run's DescriptorBudget (runs/descriptor_budget.h) counts what is left and
// hands these down: the digest layer is below it, so the numbers come as values.
#pragma once

#include <chrono>

// How an open of the digest threads that finds no descriptor is tried again: after each
// file of theirs that closes (waiting at most closeWaitedAtMost for one), and, while none
// of theirs is open, patience times tryEvery apart (the walk's folders and the files
// waiting to be opened hold descriptors too, and give them back as the walk goes on);
// then it is a read problem.
struct DescriptorRetry {
    int patience = 20;
    std::chrono::milliseconds tryEvery{10};
    std::chrono::milliseconds closeWaitedAtMost{50};
};

// The defaults are the shares where descriptors are plenty (and the most a budget gives).
struct DigestShares {
    int mostStreams = 256; // files in the digest threads at once (each holds its file open)
    int mostToOpen = 2048; // files waiting beside them for the threads to open (each may hold its folder)
    DescriptorRetry retry;
};
