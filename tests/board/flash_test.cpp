// The flash image: page-wise writes that stop at the first failing page, reads in
// place, and an image file that keeps its contents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "flash_board.h"
#include "memory.h"
#include "unit_support.h"

namespace {

// Drives the flash image through the firmware's write call and checks it through the board's read
// call, direct pointers and a count of page writes. Tests on the fixture start from an erased
// in-memory image and close it afterwards; the file tests open and close their images themselves.
// Records are filled from a seeded pattern, so old, new and neighbouring data can be told apart
// after a write. Failures are injected by page number, and the page counter is compared as a
// difference because earlier writes raise it too.
std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The i * 7 part repeats after 256 bytes, since 256 * 7 is a multiple of 256; adding i >>
        // 8 makes each page differ from the one before. With seed 0x5A, byte 0 is 0x5A and byte
        // 256 is 0x5B, so swapped pages show up.
        bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

std::vector<uint8_t> read_flash(uint32_t address, size_t length) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(0, flash_board_read(address, bytes.data(), length));
    return bytes;
}

// Page numbers count from the flash base, not from the record, which is the form
// flash_board_fail_page takes. An address 600 bytes past the base gives page 2.
uint32_t page_of(uint32_t address) {
    return (address - FLASH_BASE_ADDRESS) / MEMORY_PAGE_SIZE;
}

class FlashTest : public ::testing::Test {
  protected:
    void SetUp() override { flash_board_open_memory(); }
    void TearDown() override { flash_board_close(); }
};

struct PageCase {
    uint32_t address;
    unsigned length;
    uint32_t pages;
};

class FlashPages : public FlashTest, public ::testing::WithParamInterface<PageCase> {};

// Each record is written from a buffer of exactly its length, so a read past
// the end shows up under the address sanitizer.
TEST_P(FlashPages, WritesWholePagesAndReadsBack) {
    const PageCase &c = GetParam();
    // First address after the record's last page, not after its last byte: 257 bytes take 2 pages,
    // so end is address + 512.
    uint32_t end = c.address + c.pages * MEMORY_PAGE_SIZE;
    std::vector<uint8_t> neighbour = pattern(MEMORY_PAGE_SIZE, 0x33);
    // Written before the counter is sampled, so this page is not part of the count below.
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(end, neighbour.data(), MEMORY_PAGE_SIZE));
    uint32_t before = flash_board_pages_written();

    std::vector<uint8_t> record = pattern(c.length, 0x5A);
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(c.address, record.data(), c.length));

    EXPECT_EQ(c.pages, flash_board_pages_written() - before);
    EXPECT_EQ(record, read_flash(c.address, c.length));
    EXPECT_EQ(0, memcmp(record.data(), memory_region(c.address), c.length));
    // The rest of the last page is erased; the page after it is untouched.
    std::vector<uint8_t> tail = read_flash(c.address + c.length, c.pages * 256 - c.length);
    // 257 bytes in 2 pages leave a tail of 255 erased bytes; a record that fills its pages, such
    // as 256 or 10240 bytes, leaves an empty one.
    EXPECT_EQ(std::vector<uint8_t>(tail.size(), 0xFF), tail);
    EXPECT_EQ(neighbour, read_flash(end, MEMORY_PAGE_SIZE));
}

// Lengths lie on both sides of a page boundary, then at larger record sizes: 3296 / 256 is 12.9,
// so 13 pages, and 6736 / 256 is 26.3, so 27.
INSTANTIATE_TEST_SUITE_P(Lengths, FlashPages,
                         ::testing::Values(PageCase{FLASH_CONFIG_ADDRESS, 1, 1},
                                           PageCase{FLASH_CONFIG_ADDRESS, 255, 1},
                                           PageCase{FLASH_CONFIG_ADDRESS, 256, 1},
                                           PageCase{FLASH_CONFIG_ADDRESS, 257, 2},
                                           PageCase{FLASH_CONFIG_ADDRESS, 3296, 13},
                                           PageCase{FLASH_SCRIPT_ADDRESS, 10240, 40},
                                           PageCase{FLASH_TRACKS_ADDRESS, 6736, 27}));

TEST_F(FlashTest, FreshImageIsErased) {
    std::vector<uint8_t> all = read_flash(FLASH_BASE_ADDRESS, FLASH_SIZE_BYTES);
    EXPECT_EQ(std::vector<uint8_t>(FLASH_SIZE_BYTES, 0xFF), all);
}

TEST_F(FlashTest, ScriptRecordEndsExactlyAtTrackRegion) {
    std::vector<uint8_t> tracks = pattern(6736, 0x11);
    // Tracks go in first so that a script write running past its end would damage them and fail
    // the comparison.
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(FLASH_TRACKS_ADDRESS, tracks.data(), 6736));
    std::vector<uint8_t> script = pattern(10240, 0x77);
    ASSERT_EQ(MEMORY_FLASH_SUCCESS,
              memory_flash_region(FLASH_SCRIPT_ADDRESS, script.data(), 10240));
    EXPECT_EQ(script, read_flash(FLASH_SCRIPT_ADDRESS, 10240));
    EXPECT_EQ(tracks, read_flash(FLASH_TRACKS_ADDRESS, 6736));
    EXPECT_EQ(FLASH_SCRIPT_ADDRESS + 10240, FLASH_TRACKS_ADDRESS);
}

struct FailCase {
    const char *name;
    uint32_t failingPage;  // relative to the start of the record
};

class FlashFailure : public FlashTest, public ::testing::WithParamInterface<FailCase> {};

// Pages before the failing one hold the new record, that page and the later
// ones keep the old record.
TEST_P(FlashFailure, StopsAtFailingPage) {
    const uint32_t address = FLASH_CONFIG_ADDRESS;
    const unsigned length = 3296;
    std::vector<uint8_t> old = pattern(length, 0x01), fresh = pattern(length, 0x80);
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(address, old.data(), length));
    flash_board_fail_page(page_of(address) + GetParam().failingPage);
    uint32_t before = flash_board_pages_written();

    EXPECT_EQ(MEMORY_FLASH_WRITE_ERROR, memory_flash_region(address, fresh.data(), length));

    // The failing page is counted too: with page 5 failing, pages 0 to 5 are attempted, so the
    // count rises by 6 and pages 6 to 12 are not tried.
    EXPECT_EQ(GetParam().failingPage + 1, flash_board_pages_written() - before);
    std::vector<uint8_t> now = read_flash(address, length);
    // Byte offset of the failing page: page 5 gives 1280, so bytes 0 to 1279 must be new and 1280
    // to 3295 old. For page 0 the first range is empty.
    size_t split = size_t(GetParam().failingPage) * MEMORY_PAGE_SIZE;
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + split, fresh.begin()));
    EXPECT_TRUE(std::equal(now.begin() + split, now.end(), old.begin() + split));

    flash_board_clear_failures();
    EXPECT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(address, fresh.data(), length));
    EXPECT_EQ(fresh, read_flash(address, length));
}

INSTANTIATE_TEST_SUITE_P(Pages, FlashFailure,
                         ::testing::Values(FailCase{"first", 0}, FailCase{"middle", 5},
                                           FailCase{"last", 12}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashTest, RejectsWritesOutsideTheFlashWithoutTouchingIt) {
    std::vector<uint8_t> record = pattern(512, 0x42);
    const struct {
        uint32_t address;
        const void *data;
        unsigned length;
    } cases[] = {
        {FLASH_CONFIG_ADDRESS + 1, record.data(), 16},                      // not page aligned
        {FLASH_BASE_ADDRESS - 256, record.data(), 16},                      // below the flash
        {FLASH_BASE_ADDRESS + FLASH_SIZE_BYTES - 256, record.data(), 512},  // runs off the end
        {0xFFFFFF00u, record.data(), 512},                                  // address wraps
        {FLASH_CONFIG_ADDRESS, nullptr, 16},                                // no data
    };
    for (const auto &c : cases) {
        uint32_t before = flash_board_pages_written();
        // The wrapping case ends at 0x100 in 32-bit arithmetic, so comparing only the end address
        // with the flash limit would let it through.
        EXPECT_EQ(MEMORY_FLASH_WRITE_ERROR, memory_flash_region(c.address, c.data, c.length))
            << std::hex << c.address;
        // Refusal comes before the first page: even the record that starts on the last page, whose
        // first 256 bytes would fit, must leave the counter alone.
        EXPECT_EQ(before, flash_board_pages_written());
    }
    EXPECT_EQ(std::vector<uint8_t>(FLASH_SIZE_BYTES, 0xFF),
              read_flash(FLASH_BASE_ADDRESS, FLASH_SIZE_BYTES));
}

TEST_F(FlashTest, RegionPointersCoverOnlyTheFlash) {
    EXPECT_EQ(nullptr, memory_region(FLASH_BASE_ADDRESS - 1));
    EXPECT_EQ(nullptr, memory_region(FLASH_BASE_ADDRESS + FLASH_SIZE_BYTES));
    const uint8_t *base = static_cast<const uint8_t *>(memory_region(FLASH_BASE_ADDRESS));
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(base + (FLASH_TRACKS_ADDRESS - FLASH_BASE_ADDRESS),
              memory_region(FLASH_TRACKS_ADDRESS));
    EXPECT_EQ(0xFF, base[FLASH_SIZE_BYTES - 1]);
}

// A reader holding the board lock never sees a record made of two writes.
TEST_F(FlashTest, ConcurrentWritesDoNotInterleave) {
    const unsigned length = 3296;
    std::vector<uint8_t> a(length, 0xAA), b(length, 0xBB);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        std::vector<uint8_t> now(length);
        while (!done) {
            flash_board_read(FLASH_CONFIG_ADDRESS, now.data(), length);
            // All 0xFF is accepted because the reader may run before the first write lands.
            if (now != a && now != b && now != std::vector<uint8_t>(length, 0xFF)) {
                mixed++;
            }
        }
    });
    auto writer = [&](const std::vector<uint8_t> &record) {
        for (int i = 0; i < 300; ++i) {
            memory_flash_region(FLASH_CONFIG_ADDRESS, record.data(), length);
        }
    };
    std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
    first.join();
    second.join();
    // Set only after both writers are joined, so the reader keeps sampling for as long as writes
    // can happen.
    done = true;
    reader.join();
    EXPECT_EQ(0, mixed.load());
}

TEST(FlashFile, ImageSurvivesCloseAndReopen) {
    twp_unit::TempDir dir;
    std::string path = dir.path() + "/flash.bin";
    ASSERT_EQ(0, flash_board_open(path.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(off_t(FLASH_SIZE_BYTES), st.st_size);
    std::vector<uint8_t> record = pattern(3296, 0x21);
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(FLASH_CONFIG_ADDRESS, record.data(), 3296));
    flash_board_close();

    ASSERT_EQ(0, flash_board_open(path.c_str()));
    EXPECT_EQ(record, read_flash(FLASH_CONFIG_ADDRESS, 3296));
    flash_board_close();

    // The file holds the flash at its offset from the flash base.
    std::vector<uint8_t> raw(3296);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ssize_t(raw.size()),
              pread(fd, raw.data(), raw.size(), FLASH_CONFIG_ADDRESS - FLASH_BASE_ADDRESS));
    close(fd);
    EXPECT_EQ(record, raw);
}

TEST(FlashFile, ShortImageIsExtendedErased) {
    twp_unit::TempDir dir;
    std::string path = dir.path() + "/flash.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 1000 bytes end partway through a page, so the erased fill must start mid-page and keep the
    // bytes before it.
    std::vector<uint8_t> head = pattern(1000, 0x3C);
    ASSERT_EQ(ssize_t(head.size()), write(fd, head.data(), head.size()));
    close(fd);

    ASSERT_EQ(0, flash_board_open(path.c_str()));
    EXPECT_EQ(head, read_flash(FLASH_BASE_ADDRESS, head.size()));
    std::vector<uint8_t> rest = read_flash(FLASH_BASE_ADDRESS + 1000, FLASH_SIZE_BYTES - 1000);
    EXPECT_EQ(std::vector<uint8_t>(rest.size(), 0xFF), rest);
    flash_board_close();
}

TEST(FlashFile, UnopenableImageKeepsThePreviousOne) {
    flash_board_open_memory();
    std::vector<uint8_t> record = pattern(300, 0x09);
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(FLASH_SCRIPT_ADDRESS, record.data(), 300));
    twp_unit::TempDir dir;
    // The parent directory does not exist, so the file cannot be created; both failed opens must
    // leave the in-memory image in use.
    EXPECT_EQ(-1, flash_board_open((dir.path() + "/missing/flash.bin").c_str()));
    EXPECT_EQ(-1, flash_board_open(dir.path().c_str()));  // a directory
    EXPECT_EQ(record, read_flash(FLASH_SCRIPT_ADDRESS, 300));
    flash_board_close();
}

}  // namespace
