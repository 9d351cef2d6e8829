// The arena: honest failures, reallocation, coalescing, and what tasks and
// queues are charged.
#include <gtest/gtest.h>

#include "kernel_tests.h"

namespace {

// Each block costs its size rounded up to 8, plus an 8-byte header.
size_t cost(size_t n) {
    // Masking with ~7 after adding 7 rounds up: 1 becomes 8 and costs 16, 9 becomes 16 and costs
    // 24, 100 becomes 104 and costs 112.
    return ((n + 7) & ~size_t(7)) + 8;
}

void returning_nothing(void *) {}

class Heap : public ::testing::Test {
  protected:
    // Sets only the arena size and leaves the other settings at their defaults. Configuring starts
    // a new arena, so blocks a test leaves allocated do not reach the next one.
    void configure(size_t bytes) {
        KernelHostConfig config;
        config.heapBytes = bytes;
        kernel_host_configure(config);
    }
    void SetUp() override { configure(4096); }
    void TearDown() override { configure(0); }
};

TEST_F(Heap, BlocksAreAlignedAndChargedWithTheirHeader) {
    EXPECT_EQ(4096u, xPortGetFreeHeapSize());
    const size_t sizes[] = {1, 7, 8, 9, 76, 100};
    // The running total falls by 16 for each of 1, 7 and 8, then by 24, 88 and 112, ending at
    // 3824.
    size_t expected = 4096;
    for (size_t size : sizes) {
        void *p = pvPortMalloc(size);
        ASSERT_NE(nullptr, p) << size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 8) << size;
        // Fills every byte asked for, so a block shorter than its request would damage whatever
        // lies behind it.
        memset(p, 0xA5, size);
        expected -= cost(size);
        EXPECT_EQ(expected, xPortGetFreeHeapSize()) << size;
    }
}

TEST_F(Heap, RequestsThatCannotBeServedFailAndChangeNothing) {
    EXPECT_EQ(nullptr, pvPortMalloc(0));
    EXPECT_EQ(nullptr, pvPortMalloc(4096));  // no room for the header
    // Adding 7 to SIZE_MAX wraps to 6, which rounds down to 0; an allocator without an overflow
    // check would take this for a tiny request.
    EXPECT_EQ(nullptr, pvPortMalloc(SIZE_MAX));
    EXPECT_EQ(4096u, xPortGetFreeHeapSize());
    // 4088 is already a multiple of 8, so with its header it takes exactly the whole arena.
    void *all = pvPortMalloc(4096 - 8);
    ASSERT_NE(nullptr, all);
    EXPECT_EQ(0u, xPortGetFreeHeapSize());
    EXPECT_EQ(nullptr, pvPortMalloc(1));
    vPortFree(all);
    EXPECT_EQ(4096u, xPortGetFreeHeapSize());
}

// What the host sees of the arena: free bytes, the low-water mark, the largest
// free block, the blocks in use and the requests that failed.
TEST_F(Heap, StatsShowFreeBytesLowWaterMarkBlocksAndFailures) {
    KernelHeapStats s = kernel_host_heap_stats();
    EXPECT_EQ(4096u, s.arenaBytes);
    EXPECT_EQ(4096u, s.freeBytes);
    EXPECT_EQ(4096u, s.minFreeBytes);
    EXPECT_EQ(4096u, s.largestFreeBlock);
    EXPECT_EQ(0u, s.usedBlocks);
    void *a = pvPortMalloc(100);
    void *b = pvPortMalloc(1000);
    void *c = pvPortMalloc(16);
    vPortFree(b);
    // More than the whole arena: it must count as a failure without moving the low-water mark.
    EXPECT_EQ(nullptr, pvPortMalloc(5000));
    s = kernel_host_heap_stats();
    EXPECT_EQ(xPortGetFreeHeapSize(), s.freeBytes);
    EXPECT_EQ(4096u - cost(100) - cost(16), s.freeBytes);
    // The low point was reached with all three blocks out: 4096 - 112 - 1008 - 24 = 2952. Freeing
    // b does not raise it again.
    EXPECT_EQ(4096u - cost(100) - cost(1000) - cost(16), s.minFreeBytes);
    // The hole b left is 1008 bytes and c keeps it apart from the tail, so the largest block is
    // the 2952-byte tail and not the 3960 bytes free in total.
    EXPECT_EQ(4096u - cost(100) - cost(1000) - cost(16), s.largestFreeBlock);
    EXPECT_EQ(2u, s.usedBlocks);
    EXPECT_EQ(1u, s.failedRequests);
    vPortFree(a);
    vPortFree(c);
    s = kernel_host_heap_stats();
    EXPECT_EQ(0u, s.usedBlocks);
    EXPECT_EQ(4096u, s.largestFreeBlock);
    // A fresh arena starts the counts again; the firmware sees its real size.
    EXPECT_EQ(4096u, xPortGetTotalHeapSize());
    configure(2048);
    s = kernel_host_heap_stats();
    EXPECT_EQ(2048u, xPortGetTotalHeapSize());
    EXPECT_EQ(2048u, s.minFreeBytes);
    EXPECT_EQ(0u, s.failedRequests);
}

// Each block costs 1008, so four of them leave a 64-byte tail.
TEST_F(Heap, FreedNeighboursCoalesce) {
    void *a = pvPortMalloc(1000);
    void *b = pvPortMalloc(1000);
    void *c = pvPortMalloc(1000);
    void *d = pvPortMalloc(1000);
    ASSERT_TRUE(a && b && c && d);
    // Freed in an order that joins a block with the one before, after, and both.
    vPortFree(b);
    vPortFree(a);
    vPortFree(d);
    // At this point a and b form one hole of 2016 bytes, and d with the tail another of 1072.
    // Together they hold 3088, more than the 3008 needed, but c still separates them, so the
    // request fails.
    EXPECT_EQ(nullptr, pvPortMalloc(3000));
    vPortFree(c);
    EXPECT_EQ(4096u, xPortGetFreeHeapSize());
    // Needs 4008 bytes in one piece, which exists only if all the holes and the tail have become a
    // single block.
    void *big = pvPortMalloc(4000);
    EXPECT_NE(nullptr, big);
}

TEST_F(Heap, BadFreesAreIgnored) {
    void *a = pvPortMalloc(64);
    size_t left = xPortGetFreeHeapSize();
    // An address outside the arena altogether, unlike the one inside a block tried below.
    int onStack = 0;
    vPortFree(nullptr);
    vPortFree(&onStack);
    vPortFree(static_cast<char *>(a) + 8);  // inside a block
    EXPECT_EQ(left, xPortGetFreeHeapSize());
    vPortFree(a);
    // The total must still be exactly 4096 afterwards; a second free that was counted would push
    // it above the arena size.
    vPortFree(a);  // twice
    EXPECT_EQ(4096u, xPortGetFreeHeapSize());
}

TEST_F(Heap, ReallocMovesTheSmallerSizeOrLeavesTheOldBlockWhole) {
    char *a = static_cast<char *>(pvPortMalloc(100));
    for (int i = 0; i < 100; ++i) {
        a[i] = char(i);
    }
    char *grown = static_cast<char *>(pvPortRealloc(a, 200));
    ASSERT_NE(nullptr, grown);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(char(i), grown[i]);
    }
    char *shrunk = static_cast<char *>(pvPortRealloc(grown, 10));
    ASSERT_NE(nullptr, shrunk);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(char(i), shrunk[i]);
    }
    // Only the 10-byte block is charged, 24 bytes, so both earlier blocks were given back when
    // their contents moved.
    EXPECT_EQ(4096u - cost(10), xPortGetFreeHeapSize());
    // Too big: no block, and the old one as it was.
    EXPECT_EQ(nullptr, pvPortRealloc(shrunk, 5000));
    // A size of zero does not act as a free here: it returns nullptr and the block stays allocated
    // with its contents.
    EXPECT_EQ(nullptr, pvPortRealloc(shrunk, 0));
    EXPECT_EQ(4096u - cost(10), xPortGetFreeHeapSize());
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(char(i), shrunk[i]);
    }
    // From nothing it allocates.
    void *fresh = pvPortRealloc(nullptr, 16);
    EXPECT_NE(nullptr, fresh);
}

TEST_F(Heap, TasksAndQueuesAreChargedOrRefusedWhenTheArenaIsShort) {
    EXPECT_EQ(
        1, kernel_test_run_config(
               [] {
                   // Built by a lambda called on the spot, because the configuration has to be
                   // passed as one expression. The arena must also hold what the run itself
                   // allocates, so the checks below compare against a measured value and not
                   // against 6000.
                   KernelHostConfig c;
                   c.heapBytes = 6000;
                   c.runForUs = 1000000;
                   return c;
               }(),
               [] {
                   size_t before = xPortGetFreeHeapSize();
                   // A recognisable value that no successful creation would be expected to give,
                   // so a write by the refused call shows.
                   xTaskHandle handle = reinterpret_cast<xTaskHandle>(1);
                   EXPECT_EQ(errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY,
                             xTaskCreate(returning_nothing, "big", 1000, nullptr, 3, &handle));
                   EXPECT_EQ(reinterpret_cast<xTaskHandle>(1), handle);  // untouched
                   // Nothing may stay charged after the refusal, not even a part of the task that
                   // would have fitted alone.
                   EXPECT_EQ(before, xPortGetFreeHeapSize());
                   EXPECT_EQ(pdPASS,
                             xTaskCreate(returning_nothing, "small", 50, nullptr, 1, &handle));
                   EXPECT_NE(nullptr, handle);
                   // The task is charged as two blocks, its control block and its stack. Stack
                   // depth counts units of four bytes, so 50 becomes 200.
                   EXPECT_EQ(before - cost(KERNEL_TCB_BYTES) - cost(200), xPortGetFreeHeapSize());
                   before = xPortGetFreeHeapSize();
                   EXPECT_EQ(nullptr, xQueueCreate(1000, 4));
                   // The product is 2 to the power 32, which is 0 in 32-bit arithmetic; unchecked,
                   // it would pass for a queue without storage.
                   EXPECT_EQ(nullptr, xQueueCreate(0x10000, 0x10000));  // overflows
                   EXPECT_EQ(before, xPortGetFreeHeapSize());
                   EXPECT_NE(nullptr, xQueueCreate(20, 4));
                   // Header and storage are one allocation: 20 items of 4 bytes add 80 to the
                   // header before rounding.
                   EXPECT_EQ(before - cost(KERNEL_QUEUE_HEADER_BYTES + 80), xPortGetFreeHeapSize());
               }));
}

}  // namespace
