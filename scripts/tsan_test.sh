#!/bin/sh
# Builds the suite with ThreadSanitizer (in build-tsan/) and runs its tests under it (the
# core's, the window's and the answer tests), each with the digest threads and again on one
# (MD5Z_WORKERS=1); any report fails its test. Only reports inside Qt and glib, which are
# not built with it, are left out (scripts/tsan.supp); none in our code.
#   tsan_test.sh [CTEST OPTIONS...]   e.g. --repeat until-fail:3
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh --tests --build-dir build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMD5Z_HARDEN=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
# Left out: the check of the install tree and the package (no thread of ours; it runs
# cpack and lintian), and the window tests that run the command in a forked child (as
# another user, without /proc, under a limit, killed or closed mid-run). Qt's painting threads are
# running in the window tests when they fork; ThreadSanitizer cannot follow them into the
# child, and ends the child when a thread the child starts takes the place one of them
# had ("dup thread with used id"). The core's forked tests run: no other thread is
# running when they fork.
forked='CalculateFile\.AFileBehindAFolderTheUserCannotSearchIsAReadProblemNotMissing'
forked="$forked|CheckTruth\.FilesAnOrdinaryUserCannotReadAreReadProblems"
forked="$forked|HostileCalculate\.(AnOrdinaryUsersRunRemarksTheFoldersItCannotRead"
forked="$forked|ARootThatCannotBeListedShowsTheReasonAndKeepsTheOldList|WithoutProcTheListIsWrittenAllTheSame"
forked="$forked|ARunKilledByAnotherProcessKeepsTheOldList|ATemporaryLeftByAKilledRunIsRemovedByTheNextRun)"
# The window closed mid-run and the limits that only a child can be put under.
forked="$forked|ClosedWindow\..*"
forked="$forked|LimitedWindow\.(AnOrdinaryUserWhoseProcessLimitLeavesFewThreadsGetsTheListOrTheReason"
forked="$forked|UnderAnAddressSpaceLimitTheRunCompletesOrEndsWithTheRussianBox"
forked="$forked|UnderTwentyOpenFilesAListOfThreeThousandFilesHasMd5sumsVerdicts)"
# The core's run on the shared table is the same run here: a ThreadSanitizer build keeps
# the digest threads on the process's table (kOwnTablesBuilt, digest/thread_table.h).
skipped="^Desktop\.InstallTreeAndPackage\$|^($forked)(\.OneWorker)?\$|\.SharedTable\$"
# A test's child forked while threads run may start threads of its own, which TSan
# refuses unless told (die_after_fork=0).
export TSAN_OPTIONS="suppressions=$(pwd)/scripts/tsan.supp halt_on_error=0 die_after_fork=0 second_deadlock_stack=1"
# The core's tests first, by their suites, as they ran alone before; then the rest, so
# that the window's heavier tests take no processor from the core's, some of which time
# their threads against each other. Both parts run whatever the first gives.
suites=$(build-tsan/tests/core_tests --gtest_list_tests | sed -n 's/^\([^ ][^.]*\)\..*/\1/p' | sort -u | paste -sd '|')
failed=0
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -R "^($suites)\." -E "$skipped" "$@" || failed=1
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -E "^($suites)\.|$skipped" "$@" || failed=1
exit $failed
