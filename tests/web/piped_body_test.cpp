// A streamed body made on its own thread: every piece arrives in order, a
// client that leaves stops the making, and what the making throws is thrown
// where the answer is sent.
#include "web/piped_body.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

// Writes pieces "0,", "1,", ... until write refuses or n are written; counts the refusals.
BodyProducer counting(int n, int& written, int& refused) {
    return [n, &written, &refused](const std::function<bool(std::string_view)>& write) {
        for (int i = 0; i < n; ++i) {
            if (!write(std::to_string(i) + ",")) {
                ++refused;
                return;
            }
            ++written;
        }
    };
}

TEST(SendPiped, EveryPieceArrivesInOrderWhateverTheSendersPace) {
    for (bool slowSender : {false, true}) {
        int written = 0, refused = 0;
        std::string got, want;
        for (int i = 0; i < 200; ++i) want += std::to_string(i) + ",";
        SendPiped(counting(200, written, refused), [&](std::string_view piece) {
            if (slowSender && got.size() % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            got += piece;
            return true;
        });
        EXPECT_EQ(got, want) << slowSender;
        EXPECT_EQ(refused, 0);
    }
}

TEST(SendPiped, AClientThatLeftStopsTheMaking) {
    int written = 0, refused = 0, sent = 0;
    SendPiped(counting(100000, written, refused), [&](std::string_view) { return ++sent < 3; });
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(refused, 1) << "the producer was told once and stopped";
    EXPECT_LT(written, 20) << "it made far ahead of what was sent";
}

TEST(SendPiped, WhatTheMakingThrowsIsThrownToTheSender) {
    std::string got;
    const BodyProducer failing = [](const std::function<bool(std::string_view)>& write) {
        write("first");
        throw std::runtime_error("disk gone");
    };
    EXPECT_THROW(SendPiped(failing, [&](std::string_view piece) { return got += piece, true; }), std::runtime_error);
    EXPECT_EQ(got, "first");
}

}  // namespace
}  // namespace sonarik::web
