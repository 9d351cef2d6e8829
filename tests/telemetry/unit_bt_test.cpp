// The whole unit on the Bluetooth module model: provisioning from each rate the
// driver probes, the module keeping its rate and name in the data directory, and
// a host program on the paired side's pseudo-terminal that receives the stream
// and gets replies to its requests.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "unit_telemetry_support.h"

namespace {

using twp_unit::TempDir;
using twp_unit::UnitProcess;

const std::string kBtOn = "{\"btCfg\":{\"btEn\":1,\"name\":\"Car7\"},\"telCfg\":{\"bgStream\":1}}";

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UnitBtProvisionTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(UnitBtProvisionTest, TheModuleEndsAtTheConfiguredRateWithItsName) {
    TempDir dir;
    unit_telemetry::store_settings(dir.path(), kBtOn);
    {
        std::ofstream module(dir.path() + "/bluetooth-module");
        module << "baud=" << GetParam() << "\nname=HC-BT\n";
    }
    twp_unit::UnitResult r = twp_unit::run_unit(
        {"--usb", "none", "--telemetry", "bt", "--clock", "fast", "--log-stderr", "--for", "90"},
        dir.path(), "", 60);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("BT: Init complete\r\n")) << r.err;
    const bool switched = GetParam() != 115200;
    EXPECT_EQ(switched, r.err.find("BT: Configuring nameAT+NAMECar7\r\n") != std::string::npos)
        << r.err;
    EXPECT_EQ(switched ? "baud=115200\nname=Car7\n" : "baud=115200\nname=HC-BT\n",
              read_file(dir.path() + "/bluetooth-module"));
    // The next start finds the module at the configured rate at the first probe.
    twp_unit::UnitResult again = twp_unit::run_unit(
        {"--usb", "none", "--telemetry", "bt", "--clock", "fast", "--log-stderr", "--for", "30"},
        dir.path(), "", 60);
    EXPECT_NE(std::string::npos,
              again.err.find("BT: Probing baud 115200\r\nBT: Provision win\r\nBT: Init complete"))
        << again.err;
}

INSTANTIATE_TEST_SUITE_P(FromEachProbeRate, UnitBtProvisionTest,
                         ::testing::Values(115200u, 9600u, 230400u));

TEST(UnitBtRemote, AHostProgramOnThePairedSideReceivesTheStreamAndIsAnswered) {
    TempDir dir;
    unit_telemetry::store_settings(dir.path(), kBtOn);
    {
        std::ofstream module(dir.path() + "/bluetooth-module");
        module << "baud=115200\nname=Car7\n";
    }
    const std::string link = dir.path() + "/phone";
    UnitProcess unit(dir.path());
    ASSERT_TRUE(unit.start({"--usb", "none", "--telemetry", "bt:pty:" + link, "--clock",
                            "realtime", "--for", "60"}));
    ASSERT_TRUE(unit_telemetry::wait_for_path(link, 10));
    const int fd = unit_telemetry::open_raw(link);
    ASSERT_GE(fd, 0);
    std::string got;
    // Records arrive once provisioning has run (the module is paired, so the
    // probes go unanswered), each after a connection carrying the description.
    EXPECT_TRUE(unit_telemetry::read_until(fd, &got, "{\"s\":{\"t\":0,\"meta\":[", 50)) << got;
    EXPECT_TRUE(unit_telemetry::read_until(fd, &got, "{\"s\":{\"t\":3,\"d\":[", 5)) << got;
    const size_t mark = got.size();
    ASSERT_TRUE(unit_telemetry::write_text(fd, "{\"getVer\":null}\r\n"));
    EXPECT_TRUE(unit_telemetry::read_until(fd, &got, "{\"ver\":{\"name\":\"TWP\"", 5, mark))
        << got.substr(mark);
    close(fd);
    unit.send_signal(SIGTERM);
    EXPECT_EQ(0, unit.wait(10));
}

}  // namespace
