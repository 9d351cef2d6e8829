/*
 * Checks the script kept in flash: how a default gets there, how an upload replaces it and what
 * remains after a failure. An upload arrives in 256-byte pages; mode 1 stages a page in a heap
 * copy of the stored image, and mode 2 stages it, writes the whole image and frees the copy. A
 * magic number at the end of the image marks it as valid, and start-up writes the default when it
 * is absent. Staging state lasts between calls, so each test has to finish or fail the upload it
 * begins.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "config_fakes.h"
#include "luaScript.h"
#include "memory.h"

namespace {

ScriptConfig *stored() {
    return reinterpret_cast<ScriptConfig *>(fake::flashAt(FLASH_SCRIPT_ADDRESS));
}

class ScriptStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::flashErase();
        // A test may end with the heap still set to fail, so this is undone before the default is
        // written.
        fake::heapFail(false);
        fake::logClear();
        initialize_script();
        // Drops the message about the default, so tests can compare the whole log with their own
        // output.
        fake::logClear();
    }
    void TearDown() override { EXPECT_EQ(fake::heapBlocksInUse(), 0); }
};

TEST_F(ScriptStoreTest, BlankRegionGetsTheDefaultScript) {
    fake::flashErase();
    initialize_script();
    EXPECT_EQ(fake::logJoined(), "flashing default script...win\r\n");
    EXPECT_STREQ(getScript(), "function onTick() end");
    EXPECT_EQ(stored()->magicInit, 0xDECAFBADu);
    EXPECT_EQ(stored()->script[10235], 0);
    EXPECT_EQ(fake::flashPagesWritten(), 40);
    // A valid image is left alone.
    fake::logClear();
    initialize_script();
    EXPECT_EQ(fake::logJoined(), "");
}

TEST_F(ScriptStoreTest, NoMemoryForTheDefaultImage) {
    fake::flashErase();
    fake::heapFail(true);
    EXPECT_EQ(flash_default_script(), -1);
    EXPECT_EQ(fake::logAtLevel(6), "flashing default script...fail\r\n");
    EXPECT_NE(stored()->magicInit, 0xDECAFBADu);
}

TEST_F(ScriptStoreTest, ScriptSentInTwoPages) {
    // The alphabet repeats every 26 characters and 256 is not a multiple of that: page 1 starts
    // with 'w', so swapped or shifted pages would not match.
    std::string script(300, 'x');
    for (size_t i = 0; i < script.size(); i++) {
        script[i] = static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(flashScriptPage(0, script.substr(0, 256).c_str(), 1), 1);
    EXPECT_EQ(fake::heapBlocksInUse(), 1);
    EXPECT_STREQ(getScript(), "function onTick() end");  // not written yet
    EXPECT_EQ(flashScriptPage(1, script.substr(256).c_str(), 2), 1);
    EXPECT_EQ(std::string(getScript()), script);
    EXPECT_EQ(fake::logJoined(), "lua: update complete, flashing: win\r\n");
    EXPECT_EQ(fake::flashWriteCount(), 2);  // the default, then one write for the upload
}

// A page of 256 characters leaves no room for a terminator, so the text runs on into whatever page
// 1 already held. A sender whose script length is a multiple of 256 must add an empty page, which
// puts the end at offset 256.
TEST_F(ScriptStoreTest, FullPageHasNoEndUntilAnEmptyPageFollows) {
    ASSERT_EQ(flashScriptPage(1, "tail-of-old", 2), 1);
    std::string page(256, 'p');
    ASSERT_EQ(flashScriptPage(0, page.c_str(), 2), 1);
    EXPECT_EQ(std::string(getScript()), page + "tail-of-old");
    ASSERT_EQ(flashScriptPage(1, "", 2), 1);
    EXPECT_EQ(std::string(getScript()), page);
}

// Page 39 starts at 39 * 256 = 9984 and the terminator sits at 10235, which leaves 10235 - 9984 =
// 251 characters for text. The rest of the page is dropped without an error.
TEST_F(ScriptStoreTest, LastPageKeepsTheTerminatorAndTheMagicNumber) {
    std::string page(256, 'z');
    ASSERT_EQ(flashScriptPage(39, page.c_str(), 2), 1);
    const char *last = stored()->script + 39 * 256;
    EXPECT_EQ(std::string(last), std::string(251, 'z'));
    EXPECT_EQ(stored()->script[10235], 0);
    EXPECT_EQ(stored()->magicInit, 0xDECAFBADu);
    fake::logClear();
    initialize_script();
    EXPECT_EQ(fake::logJoined(), "");  // survives the next start
}

TEST_F(ScriptStoreTest, PageAndModeRules) {
    EXPECT_EQ(flashScriptPage(40, "x", 2), 0);
    // As an offset this index would wrap around in 32 bits, so it must be refused before any
    // multiplication.
    EXPECT_EQ(flashScriptPage(0xFFFFFFFFu, "x", 1), 0);
    EXPECT_EQ(fake::logAtLevel(3), "lua: invalid script index\r\nlua: invalid script index\r\n");
    // An unknown mode reports success but neither stages nor writes anything; the single write
    // counted below is the default from SetUp.
    for (int mode : {0, 3, -1}) {
        EXPECT_EQ(flashScriptPage(0, "x", mode), 1);
        EXPECT_EQ(fake::heapBlocksInUse(), 0);
    }
    EXPECT_STREQ(getScript(), "function onTick() end");
    EXPECT_EQ(fake::flashWriteCount(), 1);
}

TEST_F(ScriptStoreTest, PagesInAnyOrderAndTheLastCopyCounts) {
    std::string p0(256, 'A');
    ASSERT_EQ(flashScriptPage(2, "third", 1), 1);
    ASSERT_EQ(flashScriptPage(0, "junk", 1), 1);
    ASSERT_EQ(flashScriptPage(1, std::string(256, 'B').c_str(), 1), 1);
    // Mode 2 commits whatever its page number, so the final page sent need not be the highest one.
    ASSERT_EQ(flashScriptPage(0, p0.c_str(), 2), 1);
    EXPECT_EQ(std::string(getScript()), p0 + std::string(256, 'B') + "third");
}

TEST_F(ScriptStoreTest, NoMemoryForTheStagingCopy) {
    fake::heapFail(true);
    EXPECT_EQ(flashScriptPage(0, "x", 1), 0);
    EXPECT_EQ(fake::logAtLevel(3), "lua: script buffer alloc fail\r\n");
    fake::heapFail(false);
    // The failed call leaves no half-open upload behind, so a single page can start and commit a
    // new one.
    EXPECT_EQ(flashScriptPage(0, "y", 2), 1);
    EXPECT_STREQ(getScript(), "y");
}

TEST_F(ScriptStoreTest, FailedCommitDiscardsTheUploadAndTheNextStartDecides) {
    ASSERT_EQ(flashScriptPage(0, "first", 1), 1);
    // The last page, which holds the magic number, fails and is left erased.
    fake::flashFailPageAt(FLASH_SCRIPT_ADDRESS + 39 * 256);
    EXPECT_EQ(flashScriptPage(1, "", 2), 0);
    EXPECT_EQ(fake::logAtLevel(6), "lua: update complete, flashing: ");
    EXPECT_EQ(fake::logAtLevel(3), "fail\r\n");
    EXPECT_EQ(fake::heapBlocksInUse(), 0);
    // Until then the runtime is never handed a text without an end.
    EXPECT_STREQ(getScript(), "function onTick() end");
    fake::flashFailPageAt(0);
    fake::logClear();
    initialize_script();
    EXPECT_EQ(fake::logJoined(), "flashing default script...win\r\n");
    EXPECT_STREQ(getScript(), "function onTick() end");
}

TEST_F(ScriptStoreTest, FactoryResetReplacesTheStoredScript) {
    ASSERT_EQ(flashScriptPage(0, "x = 1", 2), 1);
    // Unlike initialize_script, this does not spare a valid image.
    EXPECT_EQ(flash_default_script(), 0);
    EXPECT_STREQ(getScript(), "function onTick() end");
}

TEST(ScriptReload, FlagFollowsTheLastRequest) {
    setShouldReloadScript(1);
    EXPECT_EQ(getShouldReloadScript(), 1);
    setShouldReloadScript(0);
    EXPECT_EQ(getShouldReloadScript(), 0);
}

}  // namespace
