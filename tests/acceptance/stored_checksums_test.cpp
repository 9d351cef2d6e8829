// Stored checksums on the whole unit: a single bit flipped anywhere in a store
// (a label's character, a float's mantissa, the script's text, a track's
// point), which every field's range still accepts, is caught at the next start
// by the store's CRC-32: the unit names the store, runs on a whole record (put
// back from the journal when it still held it, else the factory one) and says
// nothing more at the start after. An image from before checksums (no table)
// boots as before, checked by range.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::read_file;
using acceptance::session;

constexpr size_t kConfig = 0x2000, kConfigSize = 3296;
constexpr size_t kScript = 0x3000, kScriptSize = 10240;
constexpr size_t kTracks = 0x5800, kTracksSize = 6736;
constexpr size_t kChecksums = 0x3FF00;

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Where `pattern` first lies in the store at [start, start + size).
size_t find_in(const std::string &image, size_t start, size_t size, const std::string &pattern) {
    const size_t at = image.substr(start, size).find(pattern);
    EXPECT_NE(at, std::string::npos) << pattern;
    return at == std::string::npos ? start : start + at;
}

struct Flip {
    const char *name;
    const char *store;  // the name the diagnostic gives it
    size_t start, size;
    size_t at;          // the byte
    int bit;
};

TEST(StoredChecksums, ASingleBitFlipInAnyStoreIsCaughtAndTheStoreIsWholeAgain) {
    twp_unit::TempDir scratch;
    const std::string base = scratch.path() + "/base";
    ASSERT_EQ(session(base, "", 1).exitCode, 0);
    const std::string factory = read_file(base + "/flash.bin");
    ASSERT_EQ(factory.size(), 256u * 1024u);
    // The table holds the first start's three records.
    ASSERT_NE(factory.substr(kChecksums, 4), std::string(4, '\xFF'));

    // 20.0f, the battery input's top of range, little-endian.
    const std::string twenty("\x00\x00\xA0\x41", 4);
    const Flip flips[] = {
        {"a label's character", "config", kConfig, kConfigSize,
         find_in(factory, kConfig, kConfigSize, "Battery") + 2, 1},
        {"a float's lowest mantissa bit", "config", kConfig, kConfigSize,
         find_in(factory, kConfig, kConfigSize, twenty), 0},
        {"a float's highest mantissa bit", "config", kConfig, kConfigSize,
         find_in(factory, kConfig, kConfigSize, twenty) + 2, 6},
        {"the configuration's last byte", "config", kConfig, kConfigSize, kConfig + kConfigSize - 1,
         3},
        {"the script's text", "script", kScript, kScriptSize,
         find_in(factory, kScript, kScriptSize, "onTick") + 2, 5},
        {"the script's last byte", "script", kScript, kScriptSize, kScript + kScriptSize - 1, 0},
        {"the track database's version", "tracks", kTracks, kTracksSize, kTracks + 1, 0},
        {"a track's point", "tracks", kTracks, kTracksSize, kTracks + 16 + 40, 2},
        {"the track database's last byte", "tracks", kTracks, kTracksSize,
         kTracks + kTracksSize - 1, 7},
    };
    for (const Flip &f : flips) {
        SCOPED_TRACE(f.name);
        const std::string dir = scratch.path() + "/d";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string image = factory;
        image[f.at] = char(image[f.at] ^ (1 << f.bit));
        write_file(dir + "/flash.bin", image);
        const twp_unit::UnitResult r = session(dir, "{\"getCanCfg\":null}\r{\"log\":1}\r", 2);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string said = std::string(f.store) + ": stored checksum ";
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("\"baud\":[500000]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("{\"log\":{\"rc\":1}}"), std::string::npos) << r.out;
        // The store is whole again: restored from the journal, or the factory
        // record the first start wrote.
        const std::string after = read_file(dir + "/flash.bin");
        EXPECT_TRUE(after.substr(f.start, f.size) == factory.substr(f.start, f.size));
        const twp_unit::UnitResult again = session(dir, "", 1);
        EXPECT_EQ(again.err.find("stored checksum"), std::string::npos) << again.err;
    }

    // The same flip in an image from before checksums: no table, the range
    // checks alone (a label's letter changed is a label they take).
    const std::string dir = scratch.path() + "/old";
    std::filesystem::create_directories(dir);
    std::string old = factory;
    memset(old.data() + kChecksums, 0xFF, 256);
    old[flips[0].at] = char(old[flips[0].at] ^ 2);
    write_file(dir + "/flash.bin", old);
    const twp_unit::UnitResult r = session(dir, "{\"getAnalogCfg\":null}\r", 1);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("stored checksum"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"nm\":\"Bavtery\""), std::string::npos) << r.out;
    // Its next store write brings the table: a flip after it is caught.
    const twp_unit::UnitResult saved = session(dir, "{\"flashCfg\":null}\r", 1);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    std::string later = read_file(dir + "/flash.bin");
    ASSERT_NE(later.substr(kChecksums, 4), std::string(4, '\xFF'));
    later[kConfig + 100] = char(later[kConfig + 100] ^ 1);
    write_file(dir + "/flash.bin", later);
    const twp_unit::UnitResult caught = session(dir, "", 1);
    EXPECT_NE(caught.err.find("config: stored checksum "), std::string::npos) << caught.err;
}

}  // namespace
