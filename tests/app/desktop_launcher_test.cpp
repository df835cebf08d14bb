// Desktop launchers: what the file says, how names and paths are escaped,
// the icon a launcher gets, and what a failure prints.

#include "app/desktop_launcher.h"

#include "app/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/log_file.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& text, const std::string& key) {
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) {
        return "<none>";
    }
    const auto start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

TEST(DesktopLauncher, ValuesAreEscapedSoNothingAddsLinesOrArguments) {
    struct Case {
        std::string target;
        std::string expected_exec;
    };
    const Case cases[] = {
        {"/opt/Lumbra/Parlette", R"("/opt/Lumbra/Parlette")"},
        {"/home/a b/Prog é/Parlette", R"("/home/a b/Prog é/Parlette")"},
        {R"(/x/"q"/$HOME/`id`/a\b/100%/P)", R"("/x/\\"q\\"/\\$HOME/\\`id\\`/a\\\\b/100%%/P")"},
    };
    // Each target is quoted: quote, dollar, backtick and backslash each gain a doubled backslash,
    // percent is doubled, and spaces and non-ASCII letters are kept.
    for (const Case& c : cases) {
        const std::string text = ProgramLauncherText(c.target, "Name", "", "", "");
        EXPECT_EQ(Line(text, "Exec"), c.expected_exec) << c.target;
    }
    // Newlines in Name and Comment become a literal backslash and n, and the leading space of Name
    // becomes \s, so the injected Exec line stays inside the value.
    const std::string text = ProgramLauncherText("/p/P", " lead\nExec=/bin/evil", "two\nlines",
                                                 "/work dir", "/icons/p.png");
    EXPECT_EQ(Line(text, "Name"), R"(\slead\nExec=/bin/evil)");
    EXPECT_EQ(Line(text, "Comment"), R"(two\nlines)");
    EXPECT_EQ(Line(text, "Path"), "/work dir");
    EXPECT_EQ(Line(text, "Icon"), "/icons/p.png");
    EXPECT_EQ(Line(text, "Type"), "Application");
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    // Left out when not given.
    const std::string plain = ProgramLauncherText("/p/P", "P", "", "", "");
    EXPECT_EQ(Line(plain, "Comment"), "<none>");
    EXPECT_EQ(Line(plain, "Path"), "<none>");
    EXPECT_EQ(Line(plain, "Icon"), "<none>");
}

TEST(DesktopLauncher, LauncherIsExecutableReplacedAndShowsTheTargetsIcon) {
    test::TempDir dir;
    fs::create_directories(dir / "program/icons");
    test::WriteFile(dir / "program/icons/parlette_48.png", "png");
    test::WriteFile(dir / "program/icons/parlette_256.png", "png");
    // The slash in the name becomes a dash, so the launcher stays directly in the given folder.
    const std::string link = LauncherPath(dir.path() + "/", "Par/lette");
    EXPECT_EQ(link, dir / "Par-lette.desktop");
    // A file already at that path is overwritten instead of making creation fail.
    test::WriteFile(link, "old");
    ASSERT_TRUE(CreateShortcut(dir / "program/Parlette", link, "Parlette", "", ""));
    const std::string text = test::ReadFile(link);
    // Of the two icons in the icons folder beside the target, the 256 one is used.
    EXPECT_EQ(Line(text, "Icon"), dir / "program/icons/parlette_256.png");
    EXPECT_EQ(Line(text, "Name"), "Parlette");
    struct stat info {};
    ASSERT_EQ(::stat(link.c_str(), &info), 0);
    // Mode 0755 makes the written launcher runnable.
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    ASSERT_TRUE(CreateWebShortcut("https://tools.example/?a=1&b=2", dir / "site.desktop", "Site",
                                  "/icons/c.png"));
    const std::string site = test::ReadFile(dir / "site.desktop");
    EXPECT_EQ(Line(site, "Type"), "Link");
    EXPECT_EQ(Line(site, "URL"), "https://tools.example/?a=1&b=2");
    EXPECT_EQ(Line(site, "Icon"), "/icons/c.png");
}

// Failures reach the log, not the terminal, with the step, the folder that
// refused the file and the error code.
TEST(DesktopLauncher, FailuresAreLoggedWithTheStepTheFolderAndTheErrorCode) {
    test::TempDir dir;
    SetLogPath(dir / "run.dat");
    testing::internal::CaptureStderr();
    // A missing parent folder fails at the save step, and an empty target fails earlier, at the
    // step that sets the target path.
    EXPECT_FALSE(CreateShortcut("/p/P", dir / "missing/folder/P.desktop", "", "", ""));
    EXPECT_FALSE(CreateShortcut("", dir / "P.desktop", "", "", ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string log = test::ReadFile(dir / "run.dat");
    // Clearing the log path before the checks keeps later tests in this process from logging into
    // this folder.
    SetLogPath("");
    EXPECT_NE(log.find("Failed to save shortcut in " + (dir / "missing/folder") + ". Error: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to set target path. Error: 16"), std::string::npos)
        << log;  // EINVAL in hexadecimal
    EXPECT_FALSE(fs::exists(dir / "P.desktop"));
}

}  // namespace
}  // namespace lumbra::app
