// The listing threads, the walk's order of the folders known so far, and what the walk
// takes from it.
#include "runs/listing_ahead.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/file_services.h"
#include "digest/worker_count.h"
#include "runs/descriptor_budget.h"

ListedFolder ListBelow(int parentFd, const std::string& name, ArrangeListing arrange,
                       const std::function<bool()>& giveBack)
{
    ListedFolder listed;
    bool lastOpen = false, lastListing = false;
    FolderDescriptor opened;
    do opened = FolderDescriptor::Below(parentFd, name);
    while (!opened.IsOpen() && DescriptorBudget::TryAgain(opened.Error(), giveBack, lastOpen));
    if (!opened.IsOpen()) {
        listed.error = opened.Error();
        return listed;
    }
    listed.identity = opened.Identity();
    FileNames listing;
    do listing = ListFolderAt(opened.Descriptor(), true, listed.error);
    while (listed.error != 0 && listing.empty() && DescriptorBudget::TryAgain(listed.error, giveBack, lastListing));
    arrange(listing);
    listed.folder = std::make_shared<const FolderDescriptor>(std::move(opened));
    listed.listing = std::make_shared<const FileNames>(std::move(listing));
    return listed;
}

bool WakeListersAfterTake(HeldAhead before, HeldAhead after, size_t most, bool nextUntaken)
{
    const auto cameDownTo = [](size_t from, size_t to, size_t low) { return from > low && to <= low; };
    return nextUntaken || cameDownTo(before.folders, after.folders, most / 2) ||
           cameDownTo(before.entries, after.entries, kEntriesListedAhead / 2);
}

namespace {

// Address space and data a listing thread costs beside its stack: its buffer of entries,
// its part of the listings.
constexpr int64_t kListerBytes = int64_t(1) << 20;

// Whether name in the folder open as parentFd is still the folder identity (no link).
bool StillThere(int parentFd, const std::string& name, const FileIdentity& identity)
{
    struct stat st;
    return ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           FileIdentity{st.st_dev, st.st_ino} == identity;
}

size_t EntriesOf(const ListedFolder& listed) { return listed.listing ? listed.listing->size() : 0; }

// How long the walk tries the state's lock before it waits for it: the threads hold it
// briefly, and a wait with its wake-up costs the walk, the thread the run waits for, far
// more (about 200 pauses, a few microseconds).
constexpr int kTriesBeforeWaiting = 200;

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

std::unique_lock<std::mutex> LockForTheWalk(std::mutex& mutex)
{
    std::unique_lock lock(mutex, std::try_to_lock);
    for (int tries = 0; !lock.owns_lock() && tries < kTriesBeforeWaiting; ++tries) {
        Pause();
        (void)lock.try_lock();
    }
    if (!lock.owns_lock()) lock.lock();
    return lock;
}

} // namespace

// The walk's order as far as it is known: an item is one folder taken by a thread (or
// left to the walk), or the subfolders of a listed folder that no one has taken yet, in
// their order. A folder's subfolders come right after it, before what followed it.
struct ListingAhead::State {
    enum class Stage { Listing, Listed, ForWalk, Dropped };
    struct Item;
    struct Folder {
        std::string name;
        size_t depth = 0;
        Stage stage = Stage::Listing;
        ListedFolder listed;
        std::list<Item>::iterator at; // its place in order while it has one
    };
    struct Item {
        std::shared_ptr<Folder> folder;               // one folder; or else subfolders:
        std::weak_ptr<const FolderDescriptor> parent; // those in memory only while the walk holds it
        std::shared_ptr<const FileNames> names;
        size_t next = 0, end = 0;
        size_t depth = 0; // of the folders in it (the walk's frame each would have)
    };

    explicit State(size_t mostAhead, int threads, ArrangeListing arranging)
        : most(mostAhead), arrange(arranging), busy(size_t(std::max(0, threads)), 0)
    {
    }

    // Under the lock: whether more may be listed ahead now.
    bool Room() const { return !stopped && held < most && entries < kEntriesListedAhead; }
    // Under the lock: whether the threads that wait are to be woken after the walk took a
    // folder (WakeListersAfterTake).
    bool WakeAfterTake(HeldAhead before) const
    {
        return idle > 0 && Room() &&
               WakeListersAfterTake(before, {held, entries}, most, !order.empty() && !order.front().folder);
    }
    // Under the lock: whether the threads that wait are to be woken for folders new in the
    // order.
    bool WakeForNew() const { return idle > 0 && Room(); }

    // Under the lock: the first folder in the order that may be listed now, taken from its
    // item into one of its own.
    bool Pick(std::shared_ptr<Folder>& taken, std::shared_ptr<const FolderDescriptor>& parent)
    {
        if (!Room()) return false;
        size_t looked = 0;
        for (auto it = order.begin(); it != order.end() && looked < 2 * most + 64; ++it, ++looked) {
            if (it->folder) continue;
            parent = it->parent.lock();
            if (!parent) continue; // let go by the walk meanwhile: the walk lists them itself
            taken = std::make_shared<Folder>();
            taken->name = (*it->names)[it->next].Name;
            taken->depth = it->depth;
            taken->at = order.insert(it, Item{taken, {}, {}, 0, 0, it->depth});
            if (++it->next == it->end) order.erase(it);
            ++held;
            return true;
        }
        return false;
    }

    // Whom a thread's listing done is to wake, once the lock is let go.
    struct Wake {
        bool walk = false;    // the walk waits for this folder (or for any, all dropped)
        bool threads = false; // threads wait, and its subfolders may be listed
    };
    // Under the lock: a thread's listing done; what is not kept goes to gone.
    Wake Publish(Folder& folder, ListedFolder listed, bool forWalk, std::vector<ListedFolder>& gone)
    {
        Wake wake;
        if (folder.stage == Stage::Dropped) {
            gone.push_back(std::move(listed));
            return wake;
        }
        if (forWalk || stopped) {
            folder.stage = Stage::ForWalk;
            gone.push_back(std::move(listed));
            if (forWalk) Stop(gone); // descriptors ran short: every folder held is dropped
            wake.walk = walkWaitsFor != nullptr;
            return wake;
        }
        folder.stage = Stage::Listed;
        entries += EntriesOf(listed);
        const size_t subfolders = listed.folder ? FoldersFirst(*listed.listing) : 0;
        if (subfolders > 0) {
            order.insert(std::next(folder.at),
                         Item{nullptr, listed.folder, listed.listing, 0, subfolders, folder.depth + 1});
            wake.threads = WakeForNew();
        }
        folder.listed = std::move(listed);
        wake.walk = walkWaitsFor == &folder;
        return wake;
    }

    // Under the lock: the item at it leaves the order; its listing, if any, goes to gone.
    std::list<Item>::iterator Remove(std::list<Item>::iterator it, std::vector<ListedFolder>& gone)
    {
        if (Folder* folder = it->folder.get()) {
            if (folder->stage == Stage::Listed) {
                entries -= EntriesOf(folder->listed);
                gone.push_back(std::move(folder->listed));
            }
            folder->stage = Stage::Dropped; // a thread that lists it throws its listing away
            --held;
        }
        if (idle > 0 && held < most) work.notify_one();
        return order.erase(it);
    }

    // Under the lock: nothing listed ahead from now on; what is held goes to gone.
    void Stop(std::vector<ListedFolder>& gone)
    {
        stopped = true;
        for (auto it = order.begin(); it != order.end();) it = Remove(it, gone);
    }

    std::mutex mutex;
    std::condition_variable work; // for the threads: a folder to list, or the end
    std::condition_variable took; // for the walk: a folder listed (or left to it)
    std::list<Item> order;
    int idle = 0;                         // threads waiting for work
    const Folder* walkWaitsFor = nullptr; // the folder whose listing the walk waits for
    size_t held = 0;                      // folders of the order (listing, listed, or left to the walk)
    size_t entries = 0;                   // the entries of the listings held
    bool stopped = false;                 // nothing is listed ahead any more (descriptors ran short)
    bool ending = false;                  // the threads end
    const size_t most;
    const ArrangeListing arrange;
    std::vector<char> busy; // a thread's: it is in a listing
    // Threads from their pick to the close of what they let go (their descriptors), and the
    // walk's wait for them once nothing is listed ahead.
    size_t inListing = 0;
    std::condition_variable settled;
    bool settleTimedOut = false; // a listing hangs: the walk no longer waits for it
};

void ListingAhead::ListAhead(const std::shared_ptr<State>& shared, size_t index)
{
    ::pthread_setname_np(::pthread_self(), "md5z-list"); // as ps and debuggers show it
    State& state = *shared;
    std::unique_lock lock(state.mutex);
    std::vector<ListedFolder> gone;
    for (;;) {
        std::shared_ptr<State::Folder> folder;
        std::shared_ptr<const FolderDescriptor> parent;
        while (!state.ending && !state.Pick(folder, parent)) {
            ++state.idle;
            state.work.wait(lock);
            --state.idle;
        }
        if (state.ending) return;
        state.busy[index] = 1;
        ++state.inListing;
        const std::string name = folder->name;
        lock.unlock();
        ListedFolder listed;
        bool forWalk = false;
        try {
            listed = ListBelow(parent->Descriptor(), name, state.arrange, {});
            forWalk = IsOutOfDescriptors(listed.error) && (!listed.folder || listed.listing->empty());
        } catch (const std::bad_alloc&) {
            listed = ListedFolder();
            forWalk = true;
        }
        parent.reset();
        lock.lock();
        state.busy[index] = 0;
        const State::Wake wake = state.Publish(*folder, std::move(listed), forWalk, gone);
        if (!gone.empty() || wake.walk || wake.threads) { // closed and woken outside the lock
            lock.unlock();
            if (wake.walk) state.took.notify_all();
            if (wake.threads) state.work.notify_all();
            gone.clear();
            lock.lock();
        }
        // Its descriptors are let go by now: a walk that waits for them to try again is told.
        if (--state.inListing == 0 && state.stopped) state.settled.notify_all();
    }
}

ListingAhead::ListingAhead(size_t most, int threads, ArrangeListing arrange)
    : state_(std::make_shared<State>(std::max<size_t>(1, most), threads, arrange)), wanted_(std::max(0, threads))
{
}

ListingAhead::~ListingAhead()
{
    std::vector<ListedFolder> gone;
    std::vector<char> inListing;
    {
        const std::lock_guard lock(state_->mutex);
        state_->ending = true;
        state_->Stop(gone);
        inListing = state_->busy;
    }
    state_->work.notify_all();
    for (size_t i = 0; i < threads_.size(); ++i) {
        if (inListing[i]) {
            threads_[i].detach(); // it holds the state; the walk need not wait for its listing
        } else {
            threads_[i].join();
        }
    }
}

void ListingAhead::StartIfWork()
{
    if (started_) return;
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->stopped || std::none_of(state_->order.begin(), state_->order.end(), [](const State::Item& item) {
                return !item.folder && item.next < item.end;
            }))
            return;
    }
    started_ = true;
    const int fit = WorkersThatFit(wanted_ + 1, kListerBytes) - 1;
    for (int i = 0; i < std::min(fit, wanted_); ++i) {
        try {
            ThreadStartAllowed();
            threads_.emplace_back(ListAhead, state_, size_t(i));
        } catch (const std::system_error&) {
            break; // those made list, or the walk lists itself
        }
    }
}

void ListingAhead::Entered(const std::shared_ptr<const FolderDescriptor>& folder,
                           std::shared_ptr<const FileNames> listing, size_t from, size_t count, size_t depth)
{
    if (from >= count) return;
    bool wake = false;
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->order.push_front(State::Item{nullptr, folder, std::move(listing), from, count, depth});
        wake = state_->WakeForNew();
    }
    if (wake) state_->work.notify_all();
    StartIfWork();
}

bool ListingAhead::Take(int parentFd, const std::string& name, size_t depth, ListedFolder& listed)
{
    std::vector<ListedFolder> gone;
    std::unique_lock lock = LockForTheWalk(state_->mutex);
    State& state = *state_;
    if (state.stopped || state.order.empty()) return false;
    State::Item& front = state.order.front();
    if (!front.folder) {
        if ((*front.names)[front.next].Name != name || front.depth != depth) {
            state.Stop(gone); // not the walk's order: it lists every folder itself from here on
            lock.unlock();
            return false;
        }
        const bool more = ++front.next < front.end;
        if (!more) state.order.pop_front();
        // The walk lists this one itself; the threads that wait take the next.
        const bool wake = more && state.WakeForNew();
        lock.unlock();
        if (wake) state.work.notify_all();
        if (more) StartIfWork();
        return false;
    }
    const std::shared_ptr<State::Folder> folder = front.folder;
    if (folder->name != name || folder->depth != depth) {
        state.Stop(gone);
        lock.unlock();
        return false;
    }
    if (folder->stage == State::Stage::Listing) {
        state.walkWaitsFor = folder.get();
        state.took.wait(lock, [&] { return folder->stage != State::Stage::Listing; });
        state.walkWaitsFor = nullptr;
    }
    if (folder->stage == State::Stage::Dropped) return false; // let go meanwhile, with all the rest
    const HeldAhead before{state.held, state.entries};
    const bool made = folder->stage == State::Stage::Listed;
    if (made) {
        state.entries -= EntriesOf(folder->listed);
        listed = std::move(folder->listed);
    }
    folder->stage = State::Stage::Dropped;
    state.order.pop_front();
    --state.held;
    const bool wake = state.WakeAfterTake(before);
    lock.unlock();
    if (wake) state.work.notify_all();
    if (!made) return false;
    // The name must still lead to the folder listed, as the walk's own open would find it
    // at its turn (a folder replaced by a link is then no folder of the walk).
    if (listed.folder && !StillThere(parentFd, name, listed.identity)) {
        listed = ListedFolder();
        Abandon(depth);
        return false;
    }
    return true;
}

void ListingAhead::Abandon(size_t depth)
{
    std::vector<ListedFolder> gone;
    const std::lock_guard lock(state_->mutex);
    while (!state_->order.empty() && state_->order.front().depth > depth) state_->Remove(state_->order.begin(), gone);
    // gone is closed here, after the lock (declared first, it goes last)
}

void ListingAhead::OpenAgain(const FileNames* listing, const std::shared_ptr<const FolderDescriptor>& folder)
{
    bool wake = false;
    {
        const std::lock_guard lock(state_->mutex);
        auto& order = state_->order;
        size_t looked = 0;
        for (auto it = order.begin(); it != order.end() && looked < 2 * state_->most + 64; ++it, ++looked)
            if (!it->folder && it->names.get() == listing) {
                it->parent = folder;
                wake = state_->WakeForNew();
                break;
            }
    }
    if (wake) state_->work.notify_all();
}

bool ListingAhead::LetGo()
{
    std::vector<ListedFolder> gone;
    bool listingsEnded = false;
    {
        std::unique_lock lock(state_->mutex);
        State& state = *state_;
        if (!state.stopped) state.Stop(gone);
        // The listings under way hold their folders' descriptors until they end (one that
        // ran short itself stopped the listing ahead): they are waited for, a while, since a
        // listing may hang on its file system.
        if (state.inListing > 0 && !state.settleTimedOut) {
            listingsEnded = state.settled.wait_for(lock, kListingsEnd, [&state] { return state.inListing == 0; });
            state.settleTimedOut = !listingsEnded;
        }
    }
    return listingsEnded ||
           std::any_of(gone.begin(), gone.end(), [](const ListedFolder& listed) { return listed.folder != nullptr; });
}
