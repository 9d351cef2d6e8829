// The LEDs: numbered 1 to 3 on PA1, PA2 and PA31, lit while the pin is low.
#include <vector>

#include <gtest/gtest.h>

#include "LED.h"
#include "led_board.h"

namespace {

// Exercises the LED calls and checks them against the board's view of the port: lit state, change
// count, raw pin levels and the observer's reports. Each test starts from a board reset, an empty
// g_seen and a successful LED_init, so the pins begin high and the counts at zero. The observer
// lambda captures nothing and records into the global g_seen; it is removed after each test so it
// does not carry over into the next.
std::vector<std::pair<int, int>> g_seen;

class LedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        led_board_reset();
        g_seen.clear();
        ASSERT_EQ(1, LED_init());
    }
    void TearDown() override { led_board_set_observer(nullptr); }
};

TEST_F(LedTest, StartDark) {
    for (int led = 1; led <= 3; ++led) {
        EXPECT_EQ(0, led_board_state(led)) << led;
    }
    EXPECT_EQ(0u, led_board_changes(1) + led_board_changes(2) + led_board_changes(3));
}

TEST_F(LedTest, EachLedDrivesItsOwnPinLow) {
    const struct {
        int led;
        uint32_t pin;
    } cases[] = {{1, 1u << 1}, {2, 1u << 2}, {3, 1u << 31}};
    for (const auto &c : cases) {
        LED_enable(c.led);
        EXPECT_EQ(1, led_board_state(c.led));
        EXPECT_EQ(0u, led_board_pins() & c.pin);
        // Lit means a 0 bit: with LED 1 on, the port reads 0xFFFFFFFD.
        EXPECT_EQ(~c.pin, led_board_pins()) << "only this pin is low";
        LED_disable(c.led);
        EXPECT_EQ(0, led_board_state(c.led));
        EXPECT_EQ(0xFFFFFFFFu, led_board_pins());
    }
}

TEST_F(LedTest, ToggleTwiceRestores) {
    LED_toggle(2);
    EXPECT_EQ(1, led_board_state(2));
    LED_toggle(2);
    EXPECT_EQ(0, led_board_state(2));
    LED_enable(3);
    LED_toggle(3);
    LED_toggle(3);
    EXPECT_EQ(1, led_board_state(3));
    EXPECT_EQ(2u, led_board_changes(2));
}

TEST_F(LedTest, OtherNumbersDoNothing) {
    // 31 is the pin of LED 3, not an LED number, so it must be ignored like the rest.
    for (int led : {0, 4, -1, 31, 1000}) {
        LED_enable(led);
        LED_toggle(led);
        EXPECT_EQ(0, led_board_state(led));
        EXPECT_EQ(0u, led_board_changes(led));
    }
    EXPECT_EQ(0xFFFFFFFFu, led_board_pins());
}

TEST_F(LedTest, ObserverSeesChangesOnly) {
    led_board_set_observer([](int led, int lit) { g_seen.emplace_back(led, lit); });
    LED_enable(1);
    LED_enable(1);  // already lit: no change
    LED_disable(1);
    LED_disable(1);
    LED_toggle(3);
    // Five calls give three reports; LED 3 was dark, so its toggle is reported as lit.
    std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 0}, {3, 1}};
    EXPECT_EQ(expected, g_seen);
}

TEST_F(LedTest, InitSwitchesEverythingOff) {
    LED_enable(1);
    LED_enable(3);
    EXPECT_EQ(1, LED_init());
    EXPECT_EQ(0, led_board_state(1));
    EXPECT_EQ(0, led_board_state(3));
}

}  // namespace
