// The shares of a run's descriptors, as the table in the header gives them.
#include "runs/descriptor_budget.h"

#include <algorithm>

#include "base/file_services.h"
#include "digest/lane_digest.h"

// Each share is worked out afresh from left_ and reserves nothing, so CountOff must come before
// the shares are asked for.
DescriptorBudget::DescriptorBudget() : left_(DescriptorsLeft()) {}

size_t DescriptorBudget::FoldersKeptOpen() const { return std::clamp<size_t>(left_ / 4, 1, kFoldersKeptOpen); }

size_t DescriptorBudget::FilesOpenAhead() const
{
    const size_t taken = size_t(LaneDigest::kMostStreams) + kSpareDescriptors;
    // Compared before subtracting, since the unsigned difference would wrap: with 48 taken, 40
    // left gives 1 and 60 gives 12.
    return left_ <= taken + 1 ? 1 : std::min(kFilesOpenAhead, left_ - taken);
}

DigestShares DescriptorBudget::ForDigests() const
{
    DigestShares shares; // the most, where descriptors are plenty
    const bool few = left_ < kFewDescriptors;
    shares.mostStreams = int(std::clamp<size_t>(few ? left_ / 4 : left_ / 2, 1, size_t(shares.mostStreams)));
    // With 1,000 left, 250 streams and none waiting; with 8,192, 1,024 may wait.
    shares.mostToOpen = few ? 0 : int(std::min<size_t>(left_ / 8, size_t(shares.mostToOpen)));
    return shares;
}

bool DescriptorBudget::TryAgain(int error, const std::function<bool()>& giveBack, bool& last)
{
    if (!giveBack || last || !IsOutOfDescriptors(error)) return false;
    // Still returns true, so one final open follows; its failure then stops at last above.
    if (!giveBack()) last = true;
    return true;
}
