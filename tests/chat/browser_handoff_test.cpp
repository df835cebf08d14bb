// The page through which the chat opens in the user's own browser: where it
// is written, that nobody else can read or redirect it, and that a real
// browser given the file arrives at the address, token and all.

#include "chat/browser_handoff.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "dialogs/log_export.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "support/temp_dir.h"

namespace lumbra::chat {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

class BrowserHandoffTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "data");
        ::chmod((dir / "data").c_str(), 0700);
        context.data_folder = dir / "data";
    }

    test::TempDir dir;
    app::AppContext context;
};

TEST_F(BrowserHandoffTest, ThePageGoesToTheRuntimeFolderOrElseTheDataFolder) {
    const std::string runtime = dir / "run";
    const std::string in_runtime = runtime + "/LumbraKestrune";
    const std::string in_data = dir / "data/pages";
    struct Case {
        const char* label;
        std::optional<std::string> variable;
        std::function<void()> plant;
        std::string expected;
    };
    const Case cases[] = {
        {"the runtime folder", runtime, [] {}, in_runtime},
        {"no runtime folder", std::nullopt, [] {}, in_data},
        {"a relative runtime folder", "run", [] {}, in_data},
        {"a link in place of the product's runtime folder", runtime,
         [&] {
             fs::create_directories(dir / "elsewhere");
             fs::create_directory_symlink(dir / "elsewhere", in_runtime);
         },
         in_data},
        {"a runtime folder others may write to", runtime, [&] { ::chmod(runtime.c_str(), 0777); },
         in_data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(runtime);
        fs::remove_all(in_data);
        fs::remove_all(dir / "elsewhere");
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        c.plant();
        const test::ScopedEnv variable("XDG_RUNTIME_DIR", c.variable);
        EXPECT_EQ(HandoffFolder(context), c.expected);
        EXPECT_TRUE(S_ISDIR(ModeOf(c.expected)));
        EXPECT_EQ(ModeOf(c.expected) & 0777, 0700u);
        EXPECT_TRUE(!fs::exists(dir / "elsewhere") || fs::is_empty(dir / "elsewhere"));
    }
}

TEST_F(BrowserHandoffTest, ThePageIsTheOwnersAloneAndMadeAnewEveryTime) {
    const std::string folder = dir / "pages";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const std::string page = folder + "/chat.html";
    test::WriteFile(dir / "victim", "victim\n");

    struct Case {
        const char* label;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"nothing there", [] {}},
        {"an earlier page open to all",
         [&] {
             test::WriteFile(page, "old");
             ::chmod(page.c_str(), 0644);
         }},
        {"a link to another file", [&] { fs::create_symlink(dir / "victim", page); }},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", page); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(page);
        c.plant();
        const std::string address = std::string("http://127.0.0.1:18789?token=") + c.label;
        EXPECT_EQ(WriteHandoffPage(folder, address), page);
        EXPECT_TRUE(S_ISREG(ModeOf(page)));
        EXPECT_EQ(ModeOf(page) & 07777, 0600u);
        EXPECT_EQ(test::ReadFile(page), ForwardingPage(address));
        EXPECT_EQ(test::ReadFile(dir / "victim"), "victim\n");
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
}

// A real browser opens the page's file as the desktop would hand it over,
// and is to arrive at the address: path, token and the rest of the query as
// given, also with characters that HTML and script text give a meaning.
TEST_F(BrowserHandoffTest, ABrowserGivenTheFileArrivesAtTheAddress) {
    const char* const browser = "/usr/bin/chromium";
    if (::access(browser, X_OK) != 0) {
        GTEST_SKIP() << "no chromium here";
    }
    httplib::Server server;
    std::mutex mutex;
    std::vector<std::string> arrived;
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        arrived.push_back(request.target);
        response.set_content("<p>arrived</p>", "text/html");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    const std::unique_ptr<httplib::Server, std::function<void(httplib::Server*)>> stop(
        &server, [&serving](httplib::Server* s) {
            s->stop();
            serving.join();
        });

    // The browser sends the query's quote and angle brackets escaped.
    const std::string given = "/chat?token=c0ffee\"</script><b>&x=&amp;";
    const std::string target = "/chat?token=c0ffee%22%3C/script%3E%3Cb%3E&x=&amp;";
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + given;
    const auto page = WriteHandoffPage(dir / "data", address);
    ASSERT_TRUE(page);
    // The browser's chatter (no session bus here, and the like) is dropped.
    const auto run = platform::StartProcess(
        "/bin/sh",
        {"-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", browser, "--headless", "--no-sandbox",
         "--disable-gpu", "--no-first-run", "--user-data-dir=" + (dir / "profile"),
         "--virtual-time-budget=5000", "--dump-dom", dialogs::FileAddress(*page)});
    ASSERT_TRUE(run);
    const auto code = platform::WaitProcess(*run, 60000);
    if (!code) {
        platform::TerminateProcess(*run);
        platform::WaitProcess(*run, 5000);
    }
    EXPECT_EQ(code, 0);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.front(), target);
}

}  // namespace
}  // namespace lumbra::chat
