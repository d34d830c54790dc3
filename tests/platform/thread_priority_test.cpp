// A background thread lowers its own priority, never the whole program's:
// the polls and pages on the other threads keep theirs.
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace sonarik {
namespace {

int niceOf(pid_t tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

TEST(LowerThreadPriority, LowersTheCallingThreadAlone) {
    const int before = niceOf(gettid());
    int background = before;
    std::thread t([&] {
        LowerThreadPriority();
        background = niceOf(gettid());
    });
    t.join();
    EXPECT_EQ(background, 19);
    EXPECT_EQ(niceOf(gettid()), before);
    EXPECT_EQ(niceOf(getpid()), before) << "the process as a whole";
}

}  // namespace
}  // namespace sonarik
