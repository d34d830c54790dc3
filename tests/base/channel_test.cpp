// The channel from a producer thread: in order, the slot the caller
// holds never refilled under it, a caller that stops ends the producer, and
// the producer's failure reaches the caller.
#include "base/channel.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace sonarik {
namespace {

TEST(Channel, ValuesArriveInOrderAndTheHeldSlotStaysAsItWas) {
    Channel<int, 2> values([](const auto& put) {
        for (int i = 0; i < 500; ++i)
            if (!put([&](int& slot) { slot = i; })) return;
    });
    int want = 0;
    while (const int* v = values.Next()) {
        const int seen = *v;
        if (want % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the producer gets ahead
        ASSERT_EQ(*v, seen) << "refilled while held";
        ASSERT_EQ(seen, want++);
    }
    EXPECT_EQ(want, 500);
}

TEST(Channel, ACallerThatStopsEndsTheProducerAndGetsItsFailure) {
    int made = 0;
    {
        Channel<int, 3> values([&](const auto& put) {
            while (put([&](int& slot) { slot = made; })) ++made;
        });
        ASSERT_NE(values.Next(), nullptr);
    }
    EXPECT_LT(made, 4) << "the producer went on after the caller left";

    Channel<int, 2> failing([](const auto& put) {
        put([](int& slot) { slot = 7; });
        throw std::runtime_error("disk gone");
    });
    ASSERT_EQ(*failing.Next(), 7);
    EXPECT_THROW(failing.Next(), std::runtime_error);
}

}  // namespace
}  // namespace sonarik
