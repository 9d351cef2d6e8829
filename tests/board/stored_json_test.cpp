// Whatever the stored records hold, every reply is JSON: the configuration and
// the track database with a valid version and every other byte set to a
// pattern (erased flash, backslashes that a cut leaves alone, quotes, control
// bytes, broken UTF-8, every byte value), and the script text likewise; then
// every get message of the real message table (and the sample record), each
// reply checked by a strict JSON parser.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api.h"
#include "configStore.h"
#include "flash_board.h"
#include "kernel_test.h"
#include "loggerConfig.h"
#include "luaScript.h"
#include "memory.h"
#include "messaging.h"
#include "strict_json.h"
#include "tracks.h"

namespace {

std::string g_out;
void capture_c(char c) {
    g_out += c;
}
void capture_s(const char *s) {
    g_out += s;
}
Serial g_capture = {nullptr, nullptr, nullptr, nullptr, nullptr, capture_c, capture_s, nullptr};

struct Pattern {
    const char *name;
    std::vector<uint8_t> bytes;  // repeated over the record
};

std::vector<Pattern> patterns() {
    std::vector<uint8_t> every(256);
    for (int i = 0; i < 256; ++i) {
        every[i] = uint8_t(i);
    }
    return {
        {"erased", {0xFF}},
        {"backslashes", {'\\'}},
        {"quote control and cut UTF-8", {'q', '"', 0x01, 0xC3, '\\', 'u', '0', 0x1F, 0xE2, 0x82}},
        {"every byte value", every},
        {"NaN floats", {0x00, 0x00, 0xC0, 0x7F}},
        {"infinite floats", {0x00, 0x00, 0x80, 0x7F}},
    };
}

// Stores `record` of `size` bytes at `address` with `pattern` over the bytes
// from `from` to `to` (the others, the version or the magic number, stay valid).
void store_patterned(uint32_t address, const void *record, size_t size, size_t from, size_t to,
                     const Pattern &pattern) {
    std::vector<uint8_t> image(static_cast<const uint8_t *>(record),
                               static_cast<const uint8_t *>(record) + size);
    for (size_t i = from; i < to; ++i) {
        image[i] = pattern.bytes[(i - from) % pattern.bytes.size()];
    }
    ASSERT_EQ(MEMORY_FLASH_SUCCESS, memory_flash_region(address, image.data(), unsigned(size)));
}

class StoredJson : public ::testing::Test {
  protected:
    void TearDown() override { flash_board_close(); }
};

TEST_F(StoredJson, EveryGetMessageRepliesJsonWhateverTheRecordsHold) {
    for (const Pattern &pattern : patterns()) {
        SCOPED_TRACE(pattern.name);
        std::vector<std::string> replies;
        ASSERT_EQ(1, kernel_test_run(
                         [&] {
                             flash_board_open_memory();
                             initialize_tracks();
                             initialize_logger_config();
                             initialize_script();
                             // The records as stored now, then patterned after their version.
                             static LoggerConfig config;
                             memcpy(&config, getSavedLoggerConfig(), sizeof config);
                             store_patterned(FLASH_CONFIG_ADDRESS, &config, sizeof config,
                                             sizeof(VersionInfo), sizeof config, pattern);
                             static Tracks tracks;
                             memcpy(&tracks, get_tracks(), sizeof tracks);
                             store_patterned(FLASH_TRACKS_ADDRESS, &tracks, sizeof tracks,
                                             sizeof(VersionInfo), sizeof tracks, pattern);
                             const ScriptConfig *script = static_cast<const ScriptConfig *>(
                                 memory_region(FLASH_SCRIPT_ADDRESS));
                             static ScriptConfig text;
                             memcpy(&text, script, sizeof text);
                             // The text's last byte stays NUL, as every writer keeps it.
                             store_patterned(FLASH_SCRIPT_ADDRESS, &text, sizeof text, 0,
                                             SCRIPT_TEXT_LENGTH - 1, pattern);
                             // The next start reads them as valid records.
                             initialize_tracks();
                             initialize_logger_config();
                             initialize_script();
                             for (const api_t *row = apis; row->cmd != NULL; ++row) {
                                 const std::string name = row->cmd;
                                 if (name.rfind("get", 0) != 0 && name != "s") {
                                     continue;
                                 }
                                 std::string request = "{\"" + name + "\":null}";
                                 if (name == "s") {
                                     request = "{\"s\":{\"meta\":1}}";
                                 }
                                 std::vector<char> line(request.begin(), request.end());
                                 line.resize(MESSAGING_LINE_BUFFER_SIZE, '\0');
                                 g_out.clear();
                                 process_api(&g_capture, line.data(), line.size());
                                 replies.push_back(name + " " + g_out);
                             }
                         },
                         60 * 1000 * 1000));
        ASSERT_FALSE(replies.empty());
        for (const std::string &reply : replies) {
            const size_t space = reply.find(' ');
            const std::string name = reply.substr(0, space);
            std::string rest;
            const std::vector<std::string> lines = strict_json::crlf_lines(reply.substr(space + 1), &rest);
            EXPECT_TRUE(rest.empty()) << name << ": " << rest;
            EXPECT_EQ(1u, lines.size()) << name;
            for (const std::string &line : lines) {
                std::string error;
                EXPECT_TRUE(strict_json::valid(line, &error))
                    << name << ": " << error << "\n" << line.substr(0, 400);
            }
        }
    }
}

}  // namespace
