// Opening again what found no descriptor, once one has come back.
#pragma once

#include <functional>

#include "base/file_services.h"

// Whether an open that failed with error is tried again: after each descriptor that
// giveBack waited for, and once more when none of ours is held any longer (the digest
// threads close their files on their own, so one may have come back meanwhile). last
// belongs to the caller, false before the first open of the one file or folder.
inline bool TryAgainForADescriptor(int error, const std::function<bool()>& giveBack, bool& last)
{
    if (!giveBack || last || !IsOutOfDescriptors(error)) return false;
    if (!giveBack()) last = true;
    return true;
}
