/*
 * Checks the byte ring's capacity, order and wrap-around on an 8-byte store that SetUp makes empty
 * before each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "ring_buffer.h"

namespace {

class Ring : public ::testing::Test {
  protected:
    void SetUp() override { init_ring_buffer(&rb, storage, sizeof storage); }
    char storage[8];
    ring_buff rb;
};

TEST_F(Ring, HoldsOneLessThanItsSize) {
    EXPECT_FALSE(has_data(&rb));
    EXPECT_EQ(get_space(&rb), 7u);
    EXPECT_EQ(get_used(&rb), 0u);
    // A put takes what fits and returns that count: of ten bytes offered, "abcdefg" goes in and
    // "hij" is dropped.
    EXPECT_EQ(put_data(&rb, "abcdefghij", 10), 7u);
    EXPECT_EQ(get_space(&rb), 0u);
    EXPECT_EQ(get_used(&rb), 7u);
    EXPECT_TRUE(has_data(&rb));
    EXPECT_EQ(put_data(&rb, "z", 1), 0u);
    char out[16] = {};
    EXPECT_EQ(get_data(&rb, out, sizeof out), 7u);
    EXPECT_EQ(std::string(out), "abcdefg");
    EXPECT_FALSE(has_data(&rb));
}

TEST_F(Ring, WrapsAtTheEndOfItsStorage) {
    char out[16] = {};
    ASSERT_EQ(put_data(&rb, "12345", 5), 5u);
    ASSERT_EQ(get_data(&rb, out, 4), 4u);
    EXPECT_EQ(put_data(&rb, "abcdef", 6), 6u);  // runs over the end
    EXPECT_EQ(get_used(&rb), 7u);
    // One old byte, "5", plus the six new ones fill the ring; dropping two removes "5" and "a",
    // leaving "bcdef".
    EXPECT_EQ(dump_data(&rb, 2), 2u);
    EXPECT_EQ(get_data(&rb, out, sizeof out), 5u);
    EXPECT_EQ(std::string(out, 5), "bcdef");
    EXPECT_EQ(dump_data(&rb, 3), 0u);
    EXPECT_EQ(get_data(&rb, out, 1), 0u);
}

}  // namespace
