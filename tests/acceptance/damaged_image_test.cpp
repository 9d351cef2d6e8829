// Damaged flash images on the whole unit: a store whose version is right but
// whose contents are not, a track count beyond the database, an image cut
// short. Each boots with a diagnostic naming what was bad, runs on the factory
// value for it and keeps the rest. The images are of a unit from before the
// stores' checksums (the table's page erased), so the field ranges alone judge
// them; stored_checksums_test.cpp has the same with checksums.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::lines_of;
using acceptance::read_file;
using acceptance::session;
using acceptance::split;

constexpr size_t kConfig = 0x2000, kConfigSize = 3296;
constexpr size_t kScript = 0x3000, kScriptSize = 10240;
constexpr size_t kTracks = 0x5800, kTracksSize = 6736;
constexpr size_t kVersionSize = 12;
constexpr size_t kChecksums = 0x3FF00;  // the stores' checksum table, one page

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct Damage {
    const char *name;
    std::function<void(std::string *image)> apply;
    std::vector<const char *> said;  // each in the diagnostic log
    // The damage leaves only values a setter can store where the channels and
    // the Bluetooth switch are (all zero: every channel off), so those stay.
    bool channelsKept = false;
};

TEST(DamagedImage, EachBootsWithAMessageAndTheFactoryValueForWhatWasBad) {
    twp_unit::TempDir scratch;
    const std::string base = scratch.path() + "/base";
    ASSERT_EQ(session(base, "", 1).exitCode, 0);
    std::string factory = read_file(base + "/flash.bin");
    ASSERT_EQ(factory.size(), 256u * 1024u);
    memset(factory.data() + kChecksums, 0xFF, 256);
    write_file(base + "/flash.bin", factory);

    const Damage damages[] = {
        {"configuration body erased, version kept",
         [](std::string *image) {
             memset(image->data() + kConfig + kVersionSize, 0xFF, kConfigSize - kVersionSize);
         },
         {"config: factory value for PWMClockFrequency",
          "config: fields set to their factory value: "}},
        {"configuration body zeroed, version kept",
         [](std::string *image) {
             memset(image->data() + kConfig + kVersionSize, 0, kConfigSize - kVersionSize);
         },
         {"config: factory value for PWMClockFrequency",
          "config: fields set to their factory value: 15\r\n"},
         true},
        {"image cut inside the configuration",
         [](std::string *image) { image->resize(8292); },
         {"was 8292 bytes, not 262144: completed with erased flash",
          "config: fields set to their factory value: "}},
        {"a bit of the Bluetooth switch flipped",
         [](std::string *image) { (*image)[kConfig + 2772] ^= 0x40; },
         {"config: factory value for ConnectivityConfigs.bluetoothConfig.btEnabled\r\n"}},
        {"a bit of the CAN rate's top byte flipped",
         [](std::string *image) { (*image)[kConfig + 1388 + 3] ^= 0x80; },
         {"config: factory value for CanConfig.baud\r\n"}},
        {"the script text's end overwritten",
         [](std::string *image) { (*image)[kScript + kScriptSize - 5] = 'x'; },
         {"script: stored text has no end in its field: the default script runs"}},
        {"track count 41",
         [](std::string *image) { (*image)[kTracks + 12] = 41; },
         {"tracks: count above the 40 the database holds: 41"}},
        {"track count 0xFFFFFFFF",
         [](std::string *image) { memset(image->data() + kTracks + 12, 0xFF, 4); },
         {"tracks: count above the 40 the database holds: -1",
          "tracks: damaged or empty tracks left out: 39",
          "tracks: database repaired, tracks kept: 1"}},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        const std::string dir = scratch.path() + "/d";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string image = factory;
        d.apply(&image);
        write_file(dir + "/flash.bin", image);
        const twp_unit::UnitResult r =
            session(dir, "{\"getConnCfg\":null}\r{\"getCanCfg\":null}\r{\"log\":1}\r", 3);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char *text : d.said) {
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        }
        // The unit runs on the factory values, not on the damaged bytes.
        EXPECT_NE(r.out.find("\"baud\":[500000]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("{\"log\":{\"rc\":1}}"), std::string::npos) << r.out;
        if (d.channelsKept) {
            EXPECT_NE(r.out.find("\"btEn\":0,"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find("\"btEn\":1,"), std::string::npos) << r.out;
        const std::vector<std::string> lines = lines_of(read_file(dir + "/sdcard/tw_0.log"));
        ASSERT_GT(lines.size(), 10u);
        const size_t fields = split(lines[0], ',').size();
        for (size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(split(lines[i], ',').size(), fields) << "line " << i;
        }
        // The next start finds nothing more to repair in the tracks.
        if (strncmp(d.name, "track count", 11) == 0) {
            const twp_unit::UnitResult again = session(dir, "", 1);
            EXPECT_EQ(again.err.find("tracks:"), std::string::npos) << again.err;
            EXPECT_TRUE(read_file(dir + "/flash.bin").substr(kTracks, kTracksSize) ==
                        factory.substr(kTracks, kTracksSize));
        }
    }
    // The factory image itself boots without a word of damage.
    const twp_unit::UnitResult clean = session(base, "", 1);
    EXPECT_EQ(clean.err.find("factory value"), std::string::npos) << clean.err;
    EXPECT_EQ(clean.err.find("tracks:"), std::string::npos) << clean.err;
}

}  // namespace
