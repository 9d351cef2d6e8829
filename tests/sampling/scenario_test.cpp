#include <gtest/gtest.h>

#include <string>

#include "adc_board.h"
#include "kernel_double.h"
#include "scenario.h"
#include "usb_board.h"

class ScenarioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kernel_double_reset();
        adc_board_reset();
        scenario_clear();
        // The kinds these cases use come from their models, as in the front end.
        adc_board_register();
        usb_board_register();
    }
    // Plays the kernel's part: runs entries due up to and including untilUs in stored order, then
    // clears fn so that a second call skips them. They stay in the list, so its size still counts
    // them.
    void run_due(uint64_t untilUs) {
        for (auto &e : kernel_double().scheduled) {
            if (e.atUs <= untilUs && e.fn) {
                e.fn(e.context);
                e.fn = nullptr;
            }
        }
    }
};

TEST_F(ScenarioTest, EntriesRunInTimeOrder) {
    std::string error;
    ASSERT_TRUE(
        scenario_load_text("# battery sag\n"
                           "\n"
                           "30   analog 7=11.2\n"
                           "1.5\tanalog   0=2.5  \r\n"
                           "0 analog 7=12.0\n",
                           "s.txt", &error))
        << error;
    EXPECT_EQ(3u, scenario_entry_count());
    scenario_arm(0);
    ASSERT_EQ(3u, kernel_double().scheduled.size());
    EXPECT_EQ(0u, kernel_double().scheduled[0].atUs);
    EXPECT_EQ(1500000u, kernel_double().scheduled[1].atUs);
    run_due(2000000);
    EXPECT_FLOAT_EQ(12.0f, adc_board_voltage(7));
    EXPECT_FLOAT_EQ(2.5f, adc_board_voltage(0));
    run_due(30000000);
    EXPECT_FLOAT_EQ(11.2f, adc_board_voltage(7));
}

TEST_F(ScenarioTest, StateBeforeAResumedStartIsReplayedAtOnce) {
    std::string error;
    ASSERT_TRUE(scenario_load_text("1 analog 1=1\n2 analog 1=2\n9 analog 1=9\n", "s", &error));
    scenario_arm(5000000);
    // Replay follows time order, so the entry at 2 s wins over the one at 1 s. The 9 s entry keeps
    // its absolute time instead of becoming 4 s from the start.
    EXPECT_FLOAT_EQ(2.0f, adc_board_voltage(1));
    ASSERT_EQ(1u, kernel_double().scheduled.size());
    EXPECT_EQ(9000000u, kernel_double().scheduled[0].atUs);
}

TEST_F(ScenarioTest, BadLinesAreReportedWithTheirLineAndLoadNothing) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"1 analog 0=1\nsoon analog 0=1\n", "f:2: TIME must be a number of seconds, 0 or more"},
        {"-1 analog 0=1\n", "f:1: TIME must be a number of seconds, 0 or more"},
        {"1 warp 9\n", "f:1: unknown kind warp"},
        {"1 analog 8=1\n", "f:1: analog takes N=VOLTS with N from 0 to 7"},
        {"1 analog 0=x\n", "f:1: analog takes N=VOLTS with VOLTS a number"},
        {"1\n", "f:1: expected TIME KIND ARGUMENTS"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(scenario_load_text(c.text, "f", &error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(0u, scenario_entry_count());
    }
    std::string error;
    EXPECT_FALSE(scenario_load_file("/nonexistent/scenario", &error));
}

static bool parse_event(const std::string &args, ScenarioAction *action, std::string *) {
    // Static, so the stored action can still append to it after the parser has returned.
    static std::string seen;
    *action = [args]() { seen += args; };
    return true;
}

TEST_F(ScenarioTest, NewKindsAndEventsAreNotReplayed) {
    EXPECT_TRUE(scenario_add_kind("ping", SCENARIO_EVENT, parse_event));
    EXPECT_FALSE(scenario_add_kind("ping", SCENARIO_EVENT, parse_event));
    EXPECT_FALSE(scenario_add_kind("analog", SCENARIO_STATE, parse_event));
    std::string error;
    ASSERT_TRUE(scenario_load_text("1 ping a\n5 ping b\n", "s", &error)) << error;
    // Starting at 2 s drops the ping at 1 s, where a state entry would have been replayed.
    scenario_arm(2000000);
    ASSERT_EQ(1u, kernel_double().scheduled.size());
    EXPECT_EQ(5000000u, kernel_double().scheduled[0].atUs);
}

TEST_F(ScenarioTest, UsbLinesAreEventsWithTheirText) {
    std::string error;
    ASSERT_TRUE(scenario_load_text("0 usb {\"log\":1}\n60 usb {\"log\":0}\n", "s", &error))
        << error;
    EXPECT_EQ(2u, scenario_entry_count());
    EXPECT_FALSE(scenario_load_text("1 usb\n", "s", &error));
    EXPECT_EQ("s:1: usb takes the TEXT of one line", error);
}
