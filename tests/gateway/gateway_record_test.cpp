// The record of the gateway we started, with real processes: what it keeps,
// and that only the very process recorded is taken for our gateway.

#include "gateway/gateway_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app_context.h"
#include "gateway/gateway_launch.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::config::test {
namespace {

using lumbra::test::ReadFile;
using lumbra::test::TempDir;
using lumbra::test::WriteFile;

class GatewayRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto child = platform::StartProcess("/bin/sleep", {"30"});
        ASSERT_TRUE(child.has_value());
        sleeper = *child;
        std::filesystem::create_directories(dir / ".kestrune");
        WriteFile(dir / ".kestrune/kestrune.json", R"({"gateway":{"port":18789}})");
    }
    void TearDown() override {
        platform::TerminateProcess(sleeper);
        platform::WaitProcess(sleeper, 5000);
        app::App().data_folder = saved_data_folder;
    }

    TempDir dir;
    pid_t sleeper = 0;
    std::string saved_data_folder = app::App().data_folder;
};

TEST_F(GatewayRecordTest, TheRecordKeepsTheProcessItsStartPortAndConfigurationOwnerOnly) {
    ASSERT_TRUE(RecordStartedGateway(dir.path(), sleeper, 18790, dir / ".kestrune/kestrune.json"));
    const auto record = ReadGatewayRecord(dir.path());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pid, sleeper);
    EXPECT_EQ(record->start_time, platform::ProcessStartTime(sleeper));
    EXPECT_EQ(record->port, 18790);
    EXPECT_EQ(record->configuration.size(), 64u);
    struct stat info {};
    ASSERT_EQ(::stat(GatewayRecordFile(dir.path()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // What is no record reads as none.
    for (const char* text : {"", "pid=12\n", "pid=x\nstart=5\n", "pid=0\nstart=5\n"}) {
        SCOPED_TRACE(text);
        WriteFile(GatewayRecordFile(dir.path()), text);
        EXPECT_FALSE(ReadGatewayRecord(dir.path()).has_value());
    }
}

TEST_F(GatewayRecordTest, OnlyTheVeryProcessRecordedIsOurGateway) {
    ASSERT_TRUE(RecordStartedGateway(dir.path(), sleeper, 18789, dir / ".kestrune/kestrune.json"));
    const auto pinned = PinRecordedGateway(dir.path());
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->pid(), sleeper);

    // The same id with another start time: a later process that was given
    // the id of a gateway long gone.
    GatewayRecord reused = *ReadGatewayRecord(dir.path());
    reused.start_time += 1;
    ASSERT_TRUE(WriteGatewayRecord(dir.path(), reused));
    EXPECT_FALSE(PinRecordedGateway(dir.path()).has_value());
}

TEST_F(GatewayRecordTest, TheGatewayAnsweringIsTheOneConfiguredOnlyWhileItsRecordMatches) {
    const std::string configuration = dir / ".kestrune/kestrune.json";
    const std::string url = "http://127.0.0.1:18789";
    // No record: a gateway that never says it listens is taken as it is.
    EXPECT_TRUE(AnsweringGatewayIsConfigured(dir.path(), url, configuration));
    ASSERT_TRUE(RecordStartedGateway(dir.path(), sleeper, 18789, configuration));
    EXPECT_TRUE(RecordedGatewayServes(dir.path(), url, configuration));
    EXPECT_TRUE(AnsweringGatewayIsConfigured(dir.path(), url, configuration));
    // Another port, or the file written since the gateway started.
    EXPECT_FALSE(RecordedGatewayServes(dir.path(), "http://127.0.0.1:18790", configuration));
    WriteFile(configuration, R"({"gateway":{"port":18789},"agents":{}})");
    EXPECT_FALSE(RecordedGatewayServes(dir.path(), url, configuration));
    EXPECT_FALSE(AnsweringGatewayIsConfigured(dir.path(), url, configuration));
    // Started again with it, then ended: no gateway serves it.
    ASSERT_TRUE(RecordStartedGateway(dir.path(), sleeper, 18789, configuration));
    EXPECT_TRUE(RecordedGatewayServes(dir.path(), url, configuration));
    platform::TerminateProcess(sleeper);
    platform::WaitProcess(sleeper, 5000);
    EXPECT_FALSE(RecordedGatewayServes(dir.path(), url, configuration));
}

TEST_F(GatewayRecordTest, StoppingTheGatewayEndsTheRecordedOneWhereverItRuns) {
    // The sleeper runs from outside every folder of the product, as a
    // gateway left running from a bundle that repair moved aside.
    app::App().data_folder = dir.path();
    GatewayRecord reused{sleeper, *platform::ProcessStartTime(sleeper) + 1, 18789, ""};
    ASSERT_TRUE(WriteGatewayRecord(dir.path(), reused));
    ASSERT_TRUE(KillProcessesByName(kGatewayProcessName));
    EXPECT_TRUE(platform::ProcessRuns(sleeper)) << "a process with a reused id was ended";

    ASSERT_TRUE(RecordStartedGateway(dir.path(), sleeper, 18789, ""));
    ASSERT_TRUE(KillProcessesByName(kGatewayProcessName));
    EXPECT_FALSE(platform::ProcessRuns(sleeper)) << "the recorded gateway runs on";
}

}  // namespace
}  // namespace lumbra::config::test
