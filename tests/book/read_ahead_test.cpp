/*
 * Exercises ReadAhead, which makes numbered items on its own thread while the caller takes them in
 * order. The tests cover a slow maker and a slow taker, a failed item, an exception and an early
 * end. Counters shared with the making callback are atomic and declared outside the ReadAhead, so
 * they outlive its thread.
 */
#include "book/read_ahead.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace paperlark {
namespace {

// Every item arrives once, in order, whichever side is slower; no more than `depth`
// wait at a time.
TEST(ReadAhead, GivesEveryItemInOrderAndStaysWithinItsDepth) {
    for (const bool slow_taker : {false, true}) {
        std::atomic<int> made{0}, taken{0}, most_ahead{0};
        {
            ReadAhead ahead(200, 3, [&](std::size_t i, std::string& out) {
                if (!slow_taker && i % 7 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                // Counts the item now being made as well as those not yet taken.
                const int waiting = ++made - taken;
                most_ahead = std::max(most_ahead.load(), waiting);
                out = std::to_string(i);
                return true;
            });
            std::string out;
            for (std::size_t i = 0; i < 200; ++i) {
                if (slow_taker && i % 7 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                ASSERT_TRUE(ahead.take(i, out));
                ++taken;
                EXPECT_EQ(out, std::to_string(i));
            }
        }
        EXPECT_EQ(made, 200);
        // Three waiting, and the one being made.
        EXPECT_LE(most_ahead, 4) << slow_taker;
    }
}

TEST(ReadAhead, StopsAtAFailureAndRefusesOtherIndices) {
    std::atomic<int> made{0};
    ReadAhead ahead(10, 2, [&](std::size_t i, std::string& out) {
        ++made;
        out = std::to_string(i);
        return i != 3;
    });
    std::string out;
    // A refused index uses nothing up: item 0 is still the next one given.
    EXPECT_FALSE(ahead.take(1, out));  // out of order
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(ahead.take(i, out));
        EXPECT_EQ(out, std::to_string(i));
    }
    // The callback returned false for item 3, so taking it fails, and so does what follows.
    EXPECT_FALSE(ahead.take(3, out));
    EXPECT_FALSE(ahead.take(4, out));
    // Items 0 to 3 were made; nothing is made after the failure.
    EXPECT_EQ(made, 4);
}

TEST(ReadAhead, PassesOnWhatMakingThrew) {
    ReadAhead ahead(5, 2, [](std::size_t i, std::string&) -> bool {
        if (i == 1) throw std::length_error("too long");
        return true;
    });
    std::string out;
    // Item 0 is still delivered, even if making item 1 has already thrown by then.
    EXPECT_TRUE(ahead.take(0, out));
    // The exception surfaces in the caller's thread, at the index whose making threw.
    EXPECT_THROW(ahead.take(1, out), std::length_error);
    EXPECT_FALSE(ahead.take(2, out));
}

// Given up half way (the archive failed): the thread is stopped, not left waiting.
TEST(ReadAhead, EndsWhenGivenUpEarly) {
    std::atomic<int> made{0};
    {
        ReadAhead ahead(1000, 4, [&](std::size_t, std::string&) {
            ++made;
            return true;
        });
        std::string out;
        EXPECT_TRUE(ahead.take(0, out));
    }
    // One item taken, four waiting and one being made. The count is read after the block, when the
    // destructor has ended the thread.
    EXPECT_LE(made, 6);
}

}  // namespace
}  // namespace paperlark
