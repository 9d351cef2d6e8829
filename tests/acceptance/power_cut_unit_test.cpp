// Power cuts on the whole unit: the twp process ends at once (as when killed)
// after each flash page command in turn, of a fresh unit's first start and of a
// write of each store through the host API; the next start must find every
// store whole, as the last complete write left it or as the interrupted one
// meant it, and the bundled circuit stored however the first start was cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acceptance.h"
#include "unit_support.h"

namespace {

using acceptance::read_file;

constexpr int kPowerCut = 137;  // the exit status of a run whose power failed

// The three stores' bytes in a flash image.
struct Stores {
    std::string config, script, tracks;
    bool operator==(const Stores &) const = default;
};

Stores stores_of(const std::string &dataDir) {
    const std::string image = read_file(dataDir + "/flash.bin");
    EXPECT_EQ(image.size(), 256u * 1024u);
    if (image.size() < 0x8000) {
        return {};
    }
    return {image.substr(0x2000, 3296), image.substr(0x3000, 10240), image.substr(0x5800, 6736)};
}

// Runs the unit on `dataDir` with `input` on its USB port for a second of unit
// time; with `cutAfter` >= 0 its power fails after that many page commands.
twp_unit::UnitResult run(const std::string &dataDir, const std::string &input, long cutAfter = -1) {
    std::vector<std::string> args = {"--usb", "stdio", "--clock",     "fast",
                                     "--for", "1",     "--log-stderr"};
    if (cutAfter >= 0) {
        args.push_back("--test-power-cut-after-pages");
        args.push_back(std::to_string(cutAfter));
    }
    return twp_unit::run_unit(args, dataDir, input, 60);
}

void copy_dir(const std::string &from, const std::string &to) {
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

bool no_defaults_restored(const std::string &log) {
    return log.find("major/minor version changed") == std::string::npos &&
           log.find("flashing default") == std::string::npos;
}

TEST(PowerCutUnit, AtEachPageOfTheFirstStartTheNextStartHasEveryStoreAndTheCircuit) {
    twp_unit::TempDir reference;
    const twp_unit::UnitResult whole = run(reference.path() + "/d", "");
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const Stores expected = stores_of(reference.path() + "/d");
    ASSERT_NE(whole.err.find("completed updating tracks, flashing: win"), std::string::npos)
        << whole.err;

    twp_unit::TempDir scratch;
    const std::string dir = scratch.path() + "/d";
    long k = 0;
    for (;; ++k) {
        SCOPED_TRACE("power lost after " + std::to_string(k) + " pages");
        std::filesystem::remove_all(dir);
        const twp_unit::UnitResult cut = run(dir, "", k);
        if (cut.exitCode == 0) {
            break;  // the first start wrote fewer pages: every cut point was tried
        }
        ASSERT_EQ(cut.exitCode, kPowerCut) << cut.err;
        const twp_unit::UnitResult next = run(dir, "");
        ASSERT_EQ(next.exitCode, 0) << next.err;
        EXPECT_TRUE(stores_of(dir) == expected) << next.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/circuit.pending"));
        // And it stays so: the start after writes nothing.
        const twp_unit::UnitResult third = run(dir, "");
        EXPECT_TRUE(no_defaults_restored(third.err)) << third.err;
        EXPECT_EQ(third.err.find("allocating new tracks buffer"), std::string::npos) << third.err;
    }
    // The tracks, the configuration and the script defaults, then the circuit.
    EXPECT_GT(k, 200);
}

// --- A write of each store, through the host API ------------------------------

std::string track(int id, const char *lat) {
    std::string sectors;
    for (int i = 0; i < 19; ++i) {
        sectors += std::string(i ? "," : "") + "[" + lat + "," + std::to_string(i) + ".5]";
    }
    return "{\"id\":" + std::to_string(id) + ",\"type\":0,\"sf\":[" + lat + ",-1.25],\"sec\":[" +
           sectors + "]}";
}

// Requests that store a recognisable version (`v` a letter) of each store.
std::string config_write(char v) {
    std::string request = "{\"setConnCfg\":{\"btCfg\":{\"name\":\"unit";
    request += v;
    request += "\"}}}\r{\"flashCfg\":null}\r";
    return request;
}
std::string script_write(char v) {
    std::string input;
    for (int page = 0; page < 38; ++page) {
        const std::string text =
            page == 0 ? std::string("--") + std::string(254, v) : std::string(256, v);
        input += "{\"setScriptCfg\":{\"data\":\"" + text + "\",\"page\":" + std::to_string(page) +
                 ",\"mode\":" + (page == 37 ? "2" : "1") + "}}\r";
    }
    return input;
}
std::string tracks_write(char v) {
    std::string input;
    const char *lat = v == 'o' ? "10.5" : "20.5";
    for (int i = 0; i < 40; ++i) {
        input += "{\"addTrackDb\":{\"mode\":" + std::string(i == 39 ? "2" : "1") +
                 ",\"index\":" + std::to_string(i) + ",\"track\":" + track(100 + i, lat) + "}}\r";
    }
    return input;
}

struct StoreWrite {
    const char *name;
    std::string (*write)(char version);
    std::string Stores::*bytes;
    const char *ack;
};

TEST(PowerCutUnit, AtEachPageOfAStoreWriteTheNextStartHasTheOldOrTheNewVersionWhole) {
    const StoreWrite writes[] = {
        {"configuration", config_write, &Stores::config, "{\"flashCfg\":{\"rc\":1}}"},
        {"script", script_write, &Stores::script, "{\"setScriptCfg\":{\"rc\":1}}"},
        {"track database", tracks_write, &Stores::tracks, "{\"addTrackDb\":{\"rc\":1}}"},
    };
    twp_unit::TempDir scratch;
    const std::string base = scratch.path() + "/base";
    const std::string newer = scratch.path() + "/new";
    const std::string dir = scratch.path() + "/d";
    // The old version of every store, written whole.
    const twp_unit::UnitResult old =
        run(base, config_write('o') + script_write('o') + tracks_write('o'));
    ASSERT_EQ(old.exitCode, 0) << old.err;
    const Stores before = stores_of(base);

    for (const StoreWrite &w : writes) {
        SCOPED_TRACE(w.name);
        copy_dir(base, newer);
        const twp_unit::UnitResult whole = run(newer, w.write('n'));
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        ASSERT_NE(whole.out.find(w.ack), std::string::npos) << whole.out;
        Stores after = before;
        after.*w.bytes = stores_of(newer).*w.bytes;
        ASSERT_TRUE(stores_of(newer) == after);
        ASSERT_TRUE(before.*w.bytes != after.*w.bytes);

        int olds = 0, news = 0;
        long k = 0;
        for (;; ++k) {
            SCOPED_TRACE("power lost after " + std::to_string(k) + " pages");
            copy_dir(base, dir);
            const twp_unit::UnitResult cut = run(dir, w.write('n'), k);
            if (cut.exitCode == 0) {
                break;
            }
            ASSERT_EQ(cut.exitCode, kPowerCut) << cut.err;
            const twp_unit::UnitResult next = run(dir, "");
            ASSERT_EQ(next.exitCode, 0) << next.err;
            EXPECT_TRUE(no_defaults_restored(next.err)) << next.err;
            const Stores found = stores_of(dir);
            if (found == before) {
                EXPECT_EQ(news, 0) << "the old version after the new one";
                olds++;
            } else {
                EXPECT_TRUE(found == after) << "neither the old nor the new version";
                news++;
            }
        }
        // Old until the new version is committed, new from then on.
        EXPECT_GT(olds, 0);
        EXPECT_GT(news, 0);
    }
}

}  // namespace
