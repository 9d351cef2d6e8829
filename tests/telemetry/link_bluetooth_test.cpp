// Bluetooth provisioning against the module model: the probe order, the rate and
// name commands, a paired module that answers nothing, an unsupported target.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "board_core.h"
#include "bluetooth.h"
#include "bt_board.h"
#include "telemetry_test_support.h"
#include "usart_board.h"

namespace {

using telemetry_test::count_of;
using telemetry_test::log_text;

// One run of the provisioning: the rate the module starts at and the configured target, then what
// must be left behind. `name` also becomes the test's suffix, so it must be unique and hold only
// characters GoogleTest accepts in a test name.
struct ProvisionCase {
    const char *name;
    uint32_t moduleBaud;
    uint32_t target;
    bool paired;
    std::vector<std::string> commands;  // what the module understood
    int status;
    uint32_t moduleBaudAfter;
    const char *moduleNameAfter;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const ProvisionCase &c, std::ostream *os) {
    *os << c.name;
}

int always_paired(void *) {
    return 1;
}

class BtProvisionTest : public ::testing::TestWithParam<ProvisionCase> {};

// Each case attaches the module in its starting state, provisions it inside a task, and checks the
// status, the commands, the module and the port once the kernel has stopped.
TEST_P(BtProvisionTest, ProbesSwitchesAndNames) {
    const ProvisionCase &c = GetParam();
    BtRemote remote = {nullptr, always_paired, nullptr};
    bt_board_attach(c.paired ? &remote : nullptr, c.moduleBaud, "HC-BT");
    int result = -1;
    uint32_t portBaud = 0;
    ASSERT_EQ(1, telemetry_test::run(
                     [&](Serial *port) {
                         BluetoothConfig *bt =
                             &getWorkingLoggerConfig()->ConnectivityConfigs.bluetoothConfig;
                         // The settings are made inside the body because `run` zeroes
                         // ConnectivityConfigs before it starts the task; made earlier, they would
                         // be lost.
                         bt->baudRate = c.target;
                         strcpy(bt->deviceName, "Car7");
                         strcpy(bt->passcode, "9731");
                         char buffer[1025];
                         DeviceConfig config = {port, buffer, sizeof buffer};
                         result = bt_init_connection(&config);
                         portBaud = usart_board_baud(USART_BOARD_TELEMETRY);
                     },
                     400));
    // The call returns 0 in the failing cases too; only bt_get_status tells them from the others.
    EXPECT_EQ(0, result);
    EXPECT_EQ(c.status, bt_get_status());
    // The whole list is compared in order, so an extra or repeated command fails. Probes at a rate
    // the module is not using leave no entry: From9600 expects a single AT although 115200 is
    // probed as well.
    EXPECT_EQ(c.commands, bt_board_commands());
    EXPECT_EQ(c.moduleBaudAfter, bt_board_module_baud());
    EXPECT_EQ(c.moduleNameAfter, bt_board_module_name());
    // The port is left at the configured rate (the divisor's rounding aside).
    EXPECT_NEAR(double(c.target), double(portBaud), 0.01 * c.target);
    // `run` clears the log when it starts, not when it ends, so the text can still be read here.
    const std::string &log = log_text();
    EXPECT_NE(log.find(c.status == BT_STATUS_PROVISIONED
                           ? "BT: Init complete\r\n"
                           : "BT: Failed to provision module. Assuming already connected.\r\n"),
              std::string::npos)
        << log;
    // The pass code never reaches the module or the log.
    EXPECT_EQ(std::string::npos, log.find("9731"));
}

// The name is sent only along with a change of rate: a module already at the target keeps HC-BT
// although Car7 is configured. With the unsupported 38400 the module stays at 9600, yet the port
// must still end near 38400.
const ProvisionCase kProvisionCases[] = {
    {"AlreadyAtTarget", 115200, 115200, false, {"AT"}, BT_STATUS_PROVISIONED, 115200, "HC-BT"},
    {"From9600", 9600, 115200, false, {"AT", "AT+BAUD8", "AT+NAMECar7"}, BT_STATUS_PROVISIONED,
     115200, "Car7"},
    {"From230400", 230400, 115200, false, {"AT", "AT+BAUD8", "AT+NAMECar7"},
     BT_STATUS_PROVISIONED, 115200, "Car7"},
    {"To230400From115200", 115200, 230400, false, {"AT", "AT+BAUD9", "AT+NAMECar7"},
     BT_STATUS_PROVISIONED, 230400, "Car7"},
    {"To9600At9600", 9600, 9600, false, {"AT"}, BT_STATUS_PROVISIONED, 9600, "HC-BT"},
    {"PairedAnswersNothing", 115200, 115200, true, {}, BT_STATUS_ERROR, 115200, "HC-BT"},
    {"UnsupportedTarget", 9600, 38400, false, {"AT"}, BT_STATUS_ERROR, 9600, "HC-BT"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BtProvisionTest, ::testing::ValuesIn(kProvisionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The module answers at 9600 only, so the invalid rate is reported once, while each of the three
// probed rates ends in a failure.
TEST(BtProvision, AnUnsupportedTargetIsAnErrorAtEachAnsweringRateAndEveryExchangeIsLogged) {
    bt_board_attach(nullptr, 9600, "HC-BT");
    ASSERT_EQ(1, telemetry_test::run(
                     [&](Serial *port) {
                         BluetoothConfig *bt =
                             &getWorkingLoggerConfig()->ConnectivityConfigs.bluetoothConfig;
                         bt->baudRate = 38400;
                         strcpy(bt->deviceName, "Car7");
                         char buffer[1025];
                         DeviceConfig config = {port, buffer, sizeof buffer};
                         bt_init_connection(&config);
                     },
                     400));
    const std::string &log = log_text();
    EXPECT_EQ(1u, count_of(log, "invalid BT baud38400\r\n")) << log;
    EXPECT_EQ(3u, count_of(log, "BT: Provision fail\r\n")) << log;
    EXPECT_EQ(1u, count_of(log, "BT: Probing baud 115200\r\n"));
    EXPECT_EQ(1u, count_of(log, "BT: Probing baud 9600\r\n"));
    EXPECT_EQ(1u, count_of(log, "BT: Probing baud 230400\r\n"));
    EXPECT_NE(std::string::npos, log.find("BT: cmd rsp: OK\r\nBT: match\r\n")) << log;
}

// The module keeps its name as a line of its state file: a name with a line
// feed (the configuration's text can hold one) is not taken, and the file keeps
// its two lines.
TEST(BtProvision, ANameWithALineFeedIsNotTakenAndTheStateFileStaysWhole) {
    char dir[] = "/tmp/twp-bt-state-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    board_set_data_dir(dir);
    const std::string state = std::string(dir) + "/bluetooth-module";
    {
        // The inner scope closes the stream, so the file is complete before bt_board_load_state
        // runs.
        std::ofstream out(state);
        out << "baud=9600\nname=HC-BT\n";
    }
    std::string error;
    ASSERT_TRUE(bt_board_set_telemetry("bt", &error)) << error;
    bt_board_load_state();
    ASSERT_EQ(1, telemetry_test::run(
                     [&](Serial *port) {
                         BluetoothConfig *bt =
                             &getWorkingLoggerConfig()->ConnectivityConfigs.bluetoothConfig;
                         bt->baudRate = 115200;
                         // Stored as it stands, this name would add a third line, `baud=5`, to the
                         // state file.
                         strcpy(bt->deviceName, "Car\nbaud=5");
                         char buffer[1025];
                         DeviceConfig config = {port, buffer, sizeof buffer};
                         bt_init_connection(&config);
                     },
                     400));
    EXPECT_EQ("HC-BT", bt_board_module_name());
    // Refusing the name does not undo the rate: the module has moved from 9600 to 115200, and the
    // file must say so.
    EXPECT_EQ(115200u, bt_board_module_baud());
    std::ifstream in(state);
    // Without the extra parentheses this line would declare a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("baud=115200\nname=HC-BT\n", text);
    // The module's state back to a fresh one's, unstored, for the other tests.
    bt_board_attach(nullptr, BT_BOARD_FACTORY_BAUD, BT_BOARD_FACTORY_NAME);
    // The file goes first, since rmdir removes only an empty directory.
    unlink(state.c_str());
    rmdir(dir);
}

// Even with CLOSED in the buffer the answer is 0, and the null port means the check has to manage
// without a serial port.
TEST(BtProvision, TheLinkIsNeverReportedLost) {
    char buffer[16] = "CLOSED";
    DeviceConfig config = {nullptr, buffer, sizeof buffer};
    EXPECT_EQ(0, bt_check_connection_status(&config));
}

}  // namespace
