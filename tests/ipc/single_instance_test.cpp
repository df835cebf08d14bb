/*
 * Checks the guard that keeps one running instance per window class. A listener opened with
 * `InstanceListener::Listen` accepts commands that a second process sends through
 * `SendToRunningInstance` over a socket whose path `InstanceSocketPath` picks. Each test builds a
 * window, then opens the listener, then runs the sender in a forked child and reads its exit code
 * (0 when the sender reports success, 1 otherwise) while this process keeps pumping events. The
 * cases that run only as root play another local user, to check that folders or listeners
 * belonging to someone else are passed over.
 */
#include "ipc/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "ui/window_registry.h"
#include "ui_test_support.h"

namespace lumbra::test {
namespace {

class SingleInstanceTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        // Points `XDG_RUNTIME_DIR` at the test's own folder, so the socket of each test lands
        // there rather than in the user's real runtime folder.
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", skin.path());
    }

    // Runs the client side in a second process, as a second start would.
    int RunSecondProcess(std::initializer_list<ui::InstanceCommand> commands) {
        // The child leaves through `_exit`, so no atexit handlers or stdio flushes run in the copy
        // of the test process.
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(ui::SendToRunningInstance("TestWndClass", commands) ? 0 : 1);
        }
        int status = -1;
        // Waiting with `WNOHANG` between pumps lets this process keep handling events while the
        // child is still sending.
        PumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000);
        // If the child has not ended within 10 s, `status` stays -1; `WIFEXITED(-1)` is false, so
        // the result is -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<ScopedEnv> runtime_;
};

TEST_F(SingleInstanceTest, SecondProcessShowsAndRestoresTheHiddenWindow) {
    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show}), 1);  // nobody listens yet

    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    window.ShowWindow(ui::ShowCommand::Hide);
    auto listener = ui::InstanceListener::Listen("TestWndClass");
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(ui::InstanceListener::Listen("TestWndClass"), nullptr);  // one per class

    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show, ui::InstanceCommand::Restore}), 0);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())));

    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Close}), 0);
    // Close destroys the window, which happens only once the pumped loop has handled the command.
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(window.handle()); }));

    // With the listener gone, a second start again finds nobody and gets 1.
    listener.reset();
    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show}), 1);
}

// Tests that play another local user need to be root to become one.
constexpr uid_t kOtherUser = 65534;

bool IsRoot() {
    return ::geteuid() == 0;
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheChannelLivesInAPrivateFolderOfTheUser) {
    // Unsetting the runtime folder forces the fallback to a folder under `TMPDIR`.
    const ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnv temp("TMPDIR", skin / "tmp");
    std::filesystem::create_directories(skin / "tmp");
    ::chmod((skin / "tmp").c_str(), 01777);  // shared by every user, as /tmp is

    // The folder is named after the effective uid. `lstat` makes sure it is a real directory, not
    // a link, with mode 0700 and owned by us.
    const std::string folder = skin / ("tmp/lumbra-" + std::to_string(::geteuid()));
    const std::string path = ui::InstanceSocketPath("TestWndClass");
    EXPECT_EQ(path, folder + "/lumbra-TestWndClass.sock");
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    RecordingWindow window;
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
    auto listener = ui::InstanceListener::Listen("TestWndClass");
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Close}), 0);
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(window.handle()); }));
}

// The cases run in order and build on one another. The second case takes back the runtime folder
// the first one gave away. The last two keep it writable by all, so the temporary folder is what
// gets tested.
TEST_F(SingleInstanceTest, FoldersOtherUsersCanChangeAreNotUsed) {
    if (!IsRoot()) {
        GTEST_SKIP() << "playing another user needs root";
    }
    const ScopedEnv temp("TMPDIR", skin / "tmp");
    std::filesystem::create_directories(skin / "tmp");
    ::chmod((skin / "tmp").c_str(), 01777);
    const std::string own_folder = skin / ("tmp/lumbra-" + std::to_string(::geteuid()));
    // Where the channel goes once the temporary folder is not the user's own:
    // a folder nobody else can make first, so the guard never goes off.
    const ScopedEnv config("XDG_CONFIG_HOME", skin / "config");
    const std::string config_socket = skin / "config/LumbraKestrune/run/lumbra-TestWndClass.sock";
    struct Case {
        const char* name;
        std::function<void()> prepare;  // sets XDG_RUNTIME_DIR and plants what another user would
        std::string expected_path;
    };
    const std::string runtime = skin / "runtime";
    const std::vector<Case> cases = {
        {"runtime folder of another user",
         [&] {
             std::filesystem::create_directories(runtime);
             ::chmod(runtime.c_str(), 0700);
             // Handing a folder to another uid needs root, which is why the test is skipped
             // otherwise.
             ASSERT_EQ(::chown(runtime.c_str(), kOtherUser, kOtherUser), 0);
         },
         own_folder + "/lumbra-TestWndClass.sock"},
        {"runtime folder others can write to",
         [&] {
             ASSERT_EQ(::chown(runtime.c_str(), ::geteuid(), ::getegid()), 0);
             ::chmod(runtime.c_str(), 0777);
         },
         own_folder + "/lumbra-TestWndClass.sock"},
        {"temporary folder taken by another user first",
         [&] {
             std::filesystem::remove_all(own_folder);
             ASSERT_EQ(::mkdir(own_folder.c_str(), 0777), 0);
             ASSERT_EQ(::chown(own_folder.c_str(), kOtherUser, kOtherUser), 0);
         },
         config_socket},
        {"temporary folder replaced by a link",
         [&] {
             std::filesystem::remove_all(own_folder);
             std::filesystem::create_directories(skin / "elsewhere");
             std::filesystem::create_directory_symlink(skin / "elsewhere", own_folder);
         },
         config_socket},
    };
    // Set after the fixture's own value, so the cases are about the `runtime` folder.
    const ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // For example, when the runtime folder is refused, the expected path is `own_folder` plus
        // "/lumbra-TestWndClass.sock".
        EXPECT_EQ(ui::InstanceSocketPath("TestWndClass"), c.expected_path);
        // The guard holds: a second start finds the first.
        RecordingWindow window;
        ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE));
        // Declared inside the loop, so it closes before the next case listens; only one listener
        // per class is allowed.
        const auto listener = ui::InstanceListener::Listen("TestWndClass");
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show}), 0);
    }
}

TEST_F(SingleInstanceTest, AListenerOfAnotherUserIsNotTakenForARunningInstance) {
    if (!IsRoot()) {
        GTEST_SKIP() << "playing another user needs root";
    }
    // Another user's process answers on our socket as an instance would:
    // it binds while it still may, then becomes that user and listens.
    const std::string path = ui::InstanceSocketPath("TestWndClass");
    // The pipe holds the parent back until the impostor listens. Otherwise a result of 1 could
    // just mean that nobody was listening.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t impostor = ::fork();
    if (impostor == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Binding happens as root, before the uid changes, so the socket takes our path. The
        // answers then come from a process of another user.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::listen(fd, 4) != 0) {
            ::_exit(2);
        }
        (void)!::write(ready[1], "r", 1);
        alarm(20);  // ends by itself whatever happens to the test
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client >= 0) {
                char request[256];
                (void)!::read(client, request, sizeof request);
                (void)!::write(client, "ok\n", 3);
                ::close(client);
            }
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // If the child exits with 2, it never writes, so the read fails and the assertion stops the
    // test.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    EXPECT_EQ(RunSecondProcess({ui::InstanceCommand::Show}), 1);

    ::kill(impostor, SIGKILL);  // our own child
    ::waitpid(impostor, nullptr, 0);
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedInstanceIsReplaced) {
    // A plain file sits at the socket path, as one might after a crash; `Listen` has to take the
    // path over despite it.
    WriteFile(ui::InstanceSocketPath("TestWndClass"), "left over");
    auto listener = ui::InstanceListener::Listen("TestWndClass");
    EXPECT_NE(listener, nullptr);
}

}  // namespace
}  // namespace lumbra::test
