// The small operations of the gateway launch: the health check against
// loopback servers, the token, the search path, and the start through the
// shell with stand-in gateway commands.

#include "gateway/gateway_launch.h"

#include <httplib.h>

#include <atomic>
#include <thread>

#include "gateway/gateway_record.h"
#include "platform/process_list.h"
#include "select_model_test_fixture.h"
#include "support/foreign_listener.h"
#include "support/net_test_support.h"

namespace lumbra::config::test {
namespace {

// Answers HEAD / with the given status, or after a pause.
class StatusServer {
  public:
    // The handler is registered before binding, and serving runs on its own thread, so the test
    // thread stays free to run health checks against this server.
    StatusServer() {
        server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            // The delay is read on every request, so a test can set it after construction and
            // before its check.
            if (delay_ms_ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
            }
            // The status is read when the request arrives, so one server can answer several
            // statuses in turn without a restart.
            response.status = status_;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() must come before join(): listen_after_bind blocks until the server is stopped, so
    // joining first would hang.
    ~StatusServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Both fields are atomic because the test thread writes them while the server thread reads
    // them.
    std::atomic<int> status_{200};
    std::atomic<int> delay_ms_{0};

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

class GatewayLaunchTest : public ::testing::Test {
  protected:
    // This runs after every test, failed ones too, so the address a test set does not carry over
    // to the next one.
    void TearDown() override { SetGatewayUrlForTesting(""); }
    lumbra::test::TempDir dir;
};

TEST_F(GatewayLaunchTest, UpOnlyWhenTheAddressAnswers200) {
    StatusServer server;
    SetGatewayUrlForTesting(server.Url());
    // The same server answers each status in turn, and each call asks again; 204 counts as down
    // like the errors, so success means exactly 200.
    for (const int status : {200, 204, 401, 404, 500}) {
        server.status_ = status;
        EXPECT_EQ(IsGatewayUp(), status == 200) << status;
    }
    // Nothing listens on this port, so the refused connection must also count as down.
    SetGatewayUrlForTesting("http://127.0.0.1:" +
                            std::to_string(lumbra::test::UnusedLoopbackPort()));
    EXPECT_FALSE(IsGatewayUp());
}

TEST_F(GatewayLaunchTest, AnAnswerSlowerThanTheLimitCountsAsDown) {
    StatusServer server;
    // The answer is held for 6000 ms while the check must return within 6500 ms, so the check has
    // to give up on its own limit well before the answer comes.
    server.delay_ms_ = 6000;
    SetGatewayUrlForTesting(server.Url());
    const auto start = Clock::now();
    EXPECT_FALSE(IsGatewayUp());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(6500));
}

// No address is set here, so IsGatewayUp asks the fixed port that the test binds itself.
TEST_F(GatewayLaunchTest, TheGatewaysOwnAddressIsTheFixedLoopbackPort) {
    // In the test's own network namespace nothing else can listen there.
    httplib::Server server;
    server.Get("/",
               [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    ASSERT_TRUE(server.bind_to_port("127.0.0.1", 18789));
    std::thread thread([&] { server.listen_after_bind(); });
    EXPECT_TRUE(IsGatewayUp());
    server.stop();
    thread.join();
    // The same port once stopped reads as down, so the verdict is not cached from the earlier
    // call.
    EXPECT_FALSE(IsGatewayUp());
}

TEST_F(GatewayLaunchTest, AnotherUsersListenerCountsAsDownAndIsNotAsked) {
    if (!lumbra::test::ForeignListener::Possible()) {
        GTEST_SKIP() << "only root may listen as another user";
    }
    // Each address a connection to 127.0.0.1 reaches.
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
        SCOPED_TRACE(address);
        // Port 0 lets the system choose, so each address gets a fresh listener.
        lumbra::test::ForeignListener foreign(address, 0);
        ASSERT_NE(foreign.port(), 0);
        SetGatewayUrlForTesting("http://127.0.0.1:" + std::to_string(foreign.port()));
        EXPECT_FALSE(IsGatewayUp());
        // An empty Received shows the check judged the listener's owner and sent no request to it.
        EXPECT_EQ(foreign.Received(), "");
    }
}

TEST_F(GatewayLaunchTest, TokensAre64LowerCaseHexDigitsAndDiffer) {
    const std::string a = GenerateGatewayToken();
    const std::string b = GenerateGatewayToken();
    for (const std::string& token : {a, b}) {
        EXPECT_EQ(token.size(), 64u);
        // Only lower-case hex digits may appear: any other character, an upper-case one included,
        // is found here.
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    EXPECT_NE(a, b);
}

// The bundle folder comes first, then git and its bin, then python and its Scripts, and only after
// them the inherited path.
TEST_F(GatewayLaunchTest, SearchPathPutsTheBundlesFoldersFirst) {
    EXPECT_EQ(GatewaySearchPath("/d/plugin", "/usr/bin:/bin"),
              "/d/plugin:/d/plugin/node_modules/git:/d/plugin/node_modules/git/bin:"
              "/d/plugin/node_modules/python:/d/plugin/node_modules/python/Scripts:/usr/bin:/bin");
    // No empty entry at the end, which would search the current folder.
    EXPECT_EQ(GatewaySearchPath("/d/plugin", ""),
              "/d/plugin:/d/plugin/node_modules/git:/d/plugin/node_modules/git/bin:"
              "/d/plugin/node_modules/python:/d/plugin/node_modules/python/Scripts");
    EXPECT_EQ(GatewayLogFile("/d/plugin"), "/d/plugin/kestrune.dat");
}

TEST_F(GatewayLaunchTest, StartRunsTheCommandWithExactlyTheGivenEnvironment) {
    struct Case {
        const char* label;
        const char* script;
        bool started;
    };
    const Case cases[] = {
        {"still running after the wait", "sleep 4", true},
        {"ends at once with code 0", "exit 0", true},
        {"ends at once with another code", "exit 2", false},
        // The gateway's line ends the wait at once; a pipe closed without it
        // leaves the answer to the shell's end.
        {"signals ready, then runs on", "echo \"ready 1\" >&3; exec 3>&-; sleep 4", true},
        {"closes the pipe without a line and fails", "exec 3>&-; sleep 0.3; exit 3", false},
    };
    // The space in the folder name checks that the path reaches the shell intact as one word.
    const std::string plugin = dir / "plugin with space";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The script prints its arguments, its token and HOME before the case's own lines, so the
        // log shows what the start passed to it.
        WriteFile(
            plugin + "/kestrune",
            std::string("#!/bin/sh\necho \"args: $*\"\necho \"token: $KESTRUNE_WEBUI_TOKEN\"\n"
                        "echo \"home: ${HOME:-unset}\"\n") +
                c.script + "\n");
        // The owner gets read, write and execute, so the shell can run the script.
        fs::permissions(plugin + "/kestrune", fs::perms::owner_all);
        const auto start = Clock::now();
        EXPECT_EQ(StartGatewayProcess(plugin, {"PATH=" + GatewaySearchPath(plugin, "/usr/bin:/bin"),
                                               "KESTRUNE_WEBUI_TOKEN=abc"}),
                  c.started);
        const auto elapsed = Clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
        // A script that only sleeps holds the start for the full shell wait, because nothing ends
        // that wait early.
        if (std::string(c.script).starts_with("sleep")) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(kShellWaitMs));
        }
        // The ready line written to descriptor 3 must end the wait before the shell wait runs out.
        if (std::string(c.script).starts_with("echo")) {
            EXPECT_LT(elapsed, std::chrono::milliseconds(kShellWaitMs)) << "the line was missed";
        }
        // HOME reads as unset because the environment holds only the two given entries.
        EXPECT_EQ(ReadFile(GatewayLogFile(plugin)), "args: gateway run\ntoken: abc\nhome: unset\n");
    }
}

// The log rotates: run 2 keeps run 1's log, run 3 keeps run 2's, so only the one run before
// survives beside the current one.
TEST_F(GatewayLaunchTest, EachStartKeepsThePreviousRunsLogBesideTheNewOne) {
    const std::string plugin = dir / "plugin";
    WriteFile(plugin + "/kestrune", "#!/bin/sh\necho \"run $RUN\"\n");
    fs::permissions(plugin + "/kestrune", fs::perms::owner_all);
    const auto start = [&](const std::string& run) {
        return StartGatewayProcess(
            plugin, {"PATH=" + GatewaySearchPath(plugin, "/usr/bin:/bin"), "RUN=" + run});
    };
    ASSERT_TRUE(start("1"));
    EXPECT_EQ(ReadFile(GatewayLogFile(plugin)), "run 1\n");
    // The first run has no earlier log to keep.
    EXPECT_FALSE(fs::exists(PreviousGatewayLogFile(plugin)));
    for (const std::string run : {"2", "3"}) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(start(run));
        EXPECT_EQ(ReadFile(GatewayLogFile(plugin)), "run " + run + "\n");
        EXPECT_EQ(ReadFile(PreviousGatewayLogFile(plugin)),
                  "run " + std::to_string(std::stoi(run) - 1) + "\n");
    }
}

TEST_F(GatewayLaunchTest, ALongStartEndsOnTheLineOnAnAnswerWithoutOneOrOnAQuit) {
    StatusServer answering;
    const std::string plugin = dir / "plugin";
    const std::string configuration = dir / ".kestrune/kestrune.json";
    WriteFile(configuration, R"({"gateway":{"port":18789}})");
    // The quit lambda reads this flag, so each case chooses whether the starter has stopped
    // waiting.
    std::atomic<bool> quit{false};
    struct Case {
        const char* label;
        const char* script;
        bool answers;  // a gateway answers at the health check's address
        bool quit;
        GatewayStart result;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"says it listens after a while", "sleep 0.5; echo 'ready 18789' >&3; exec 3>&-; sleep 30",
         false, false, GatewayStart::Ready, milliseconds(500), milliseconds(kShellWaitMs)},
        // Looked for by its answer only once the shell's wait has passed.
        {"never says so but answers", "sleep 30", true, false, GatewayStart::Running,
         milliseconds(kShellWaitMs), milliseconds(kShellWaitMs + 1500)},
        {"the starter no longer waits", "sleep 30", false, true, GatewayStart::Running,
         milliseconds(0), milliseconds(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The record is removed first, so a record seen after the call comes from this case's
        // launch.
        std::filesystem::remove(GatewayRecordFile(dir.path()));
        // A case without an answer points the health check at a port the answering server does not
        // hold.
        SetGatewayUrlForTesting(c.answers ? answering.Url() : "http://127.0.0.1:9");
        WriteFile(plugin + "/kestrune", std::string("#!/bin/sh\n") + c.script + "\n");
        fs::permissions(plugin + "/kestrune", fs::perms::owner_all);
        quit = c.quit;
        GatewayStartWait wait;
        // Twenty seconds is longer than every case's upper bound, so this limit never decides a
        // result.
        wait.ready_bound = std::chrono::seconds(20);
        wait.quit = [&quit] { return quit.load(); };
        const auto start = Clock::now();
        EXPECT_EQ(LaunchGateway(plugin,
                                {"PATH=" + GatewaySearchPath(plugin, "/usr/bin:/bin"),
                                 "KESTRUNE_CONFIG_PATH=" + configuration},
                                wait),
                  c.result);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, c.at_least);
        EXPECT_LT(elapsed, c.below);
        const auto record = ReadGatewayRecord(dir.path());
        // A record is written only for a gateway that reported ready; a gateway found by its
        // answer, or one left on a quit, leaves none.
        EXPECT_EQ(record.has_value(), c.result == GatewayStart::Ready);
        if (record) {
            // The recorded port is 18789, the configuration's port, and RecordedGatewayServes
            // confirms that port with the configuration unchanged.
            EXPECT_EQ(record->port, 18789);
            EXPECT_TRUE(RecordedGatewayServes(dir.path(), "http://127.0.0.1:18789", configuration));
        }
    }
}

// The missing folder makes the log redirect fail, so the shell ends before the command runs.
TEST_F(GatewayLaunchTest, ShellFailingBeforeTheCommandFailsTheStart) {
    // The output cannot be redirected: the shell ends with an error at once.
    EXPECT_FALSE(StartGatewayProcess(dir / "missing", {"PATH=/nonexistent"}));
}

}  // namespace
}  // namespace lumbra::config::test
