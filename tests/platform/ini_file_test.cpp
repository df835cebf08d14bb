#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace lumbra::platform::ini {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr char kSample[] =
    "; comment = not a key\r\n"
    "[Setting]\r\n"
    "  SelectModelId = 3  \r\n"
    "KrToken=\"  quoted  \"\r\n"
    "Empty=\r\n"
    "Neg=-12\r\n"
    "Hex=0x1F\r\n"
    "Junk=abc\r\n"
    "Lead=42px\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "Wide=ÄÖÜäöü€\r\n"
    "\r\n"
    "[setting]\r\n"
    "Later=hidden by the first section\r\n"
    "[Other]\r\n"
    "SelectModelId=9\r\n";

struct TextCase {
    const char* section;
    const char* key;
    const char* fallback;
    std::size_t buffer;
    const char* expected;
};

TEST(IniRead, TextFollowsProfileRules) {
    TempDir dir;
    const std::string file = dir / "Config.ini";
    WriteFile(file, kSample);
    const TextCase cases[] = {
        {"Setting", "SelectModelId", "", 64, "3"},     // trimmed
        {"SETTING", "selectmodelid", "", 64, "3"},     // letter case ignored
        {"Other", "SelectModelId", "", 64, "9"},       // sections kept apart
        {"Setting", "KrToken", "", 64, "  quoted  "},  // quotes removed, inside kept
        {"Setting", "Empty", "dflt", 64, ""},          // present but empty
        {"Setting", "Missing", "dflt", 64, "dflt"},    // missing key
        {"Nowhere", "Missing", "dflt", 64, "dflt"},    // missing section
        {"Setting", "dup", "", 64, "first"},           // first key wins
        {"Setting", "Later", "dflt", 64, "dflt"},      // first section wins
        {"Setting", "SelectModelId", "", 1, ""},       // buffer holds only the zero
        {"Setting", "Junk", "", 3, "ab"},              // cut to buffer - 1
        {"Setting", "Missing", "default", 4, "def"},   // the default is cut as well
        {"Setting", "Wide", "", 4, "ÄÖÜ"},             // cut counts characters
        {"Setting", "comment", "dflt", 64, "dflt"},    // comment lines hold no keys
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadText(file, c.section, c.key, c.fallback, c.buffer), c.expected)
            << c.section << "/" << c.key << " buffer " << c.buffer;
    }
}

TEST(IniRead, IntegersFollowProfileRules) {
    TempDir dir;
    const std::string file = dir / "Config.ini";
    WriteFile(file, kSample);
    EXPECT_EQ(ReadInt(file, "setting", "selectmodelid", 7), 3);
    EXPECT_EQ(ReadInt(file, "Setting", "Neg", 7), -12);
    EXPECT_EQ(ReadInt(file, "Setting", "Hex", 7), 31);
    EXPECT_EQ(ReadInt(file, "Setting", "Lead", 7), 42);
    EXPECT_EQ(ReadInt(file, "Setting", "Junk", 7), 0);
    EXPECT_EQ(ReadInt(file, "Setting", "Empty", 7), 7);
    EXPECT_EQ(ReadInt(file, "Setting", "Missing", 7), 7);
}

TEST(IniRead, MissingOrUnreadableFileGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(ReadText(dir / "none.ini", "A", "b", "x", 16), "x");
    EXPECT_EQ(ReadInt(dir / "none.ini", "A", "b", 5), 5);
    EXPECT_EQ(ReadText(dir.path(), "A", "b", "x", 16), "x");  // a folder, not a file
    EXPECT_FALSE(HasKey(dir / "none.ini", "A", "b"));
}

// A snapshot reads a file once and gives UTF-8 text whatever the file held,
// with the lookups of the path-based readers.
TEST(IniRead, SnapshotTurnsTheFileIntoUtf8Once) {
    struct Case {
        const char* name;
        std::string content;
        FileText text;
        const char* expected;
    };
    const std::string replaced = "caf\uFFFD";
    const Case cases[] = {
        {"UTF-8", "[A]\nk= caf\u00E9 \nn=0x10\n", FileText::Detect, "caf\u00E9"},
        {"UTF-8 as written here", "[A]\nk=caf\u00E9\nn=16\n", FileText::Utf8, "caf\u00E9"},
        {"byte-order mark", "\xEF\xBB\xBF[A]\nk=caf\u00E9\nn=16\n", FileText::Detect, "caf\u00E9"},
        {"byte-order mark, then a bad byte", "\xEF\xBB\xBF[A]\nk=caf\xE9\nn=16\n", FileText::Detect,
         replaced.c_str()},
        {"malformed UTF-8", "[A]\nk=caf\xE9\nn=16\n", FileText::Utf8, replaced.c_str()},
    };
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_CTYPE, "C");  // ASCII: what it lacks is replaced
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "cd.dat";
        WriteFile(file, c.content);
        const ProfileSnapshot snapshot = ProfileSnapshot::Read(file, c.text);
        EXPECT_EQ(snapshot.ReadText("a", "K", "", 64), c.expected);
        EXPECT_EQ(snapshot.ReadText("A", "k", "", 4), std::string(c.expected).substr(0, 3));
        EXPECT_EQ(snapshot.ReadInt("A", "n", 7), 16);
        EXPECT_EQ(snapshot.ReadInt("A", "missing", 7), 7);
        EXPECT_TRUE(snapshot.HasKey("A", "k"));
        EXPECT_FALSE(snapshot.HasKey("B", "k"));
    }
    // A file that is not UTF-8 is read in the locale's character set, which
    // for the C locale (ASCII) has no character for the byte either.
    TempDir dir;
    WriteFile(dir / "cd.dat", "[A]\nk=caf\xE9\n");
    EXPECT_EQ(ProfileSnapshot::Read(dir / "cd.dat", FileText::Detect).ReadText("A", "k", "", 64),
              replaced);
    std::setlocale(LC_CTYPE, saved.c_str());

    const ProfileSnapshot missing = ProfileSnapshot::Read(dir / "none.ini", FileText::Detect);
    EXPECT_EQ(missing.ReadText("A", "k", "dflt", 64), "dflt");
    EXPECT_EQ(missing.ReadInt("A", "k", 5), 5);
    EXPECT_FALSE(missing.HasKey("A", "k"));
}

TEST(IniWrite, EditsInPlaceAndKeepsOtherLines) {
    TempDir dir;
    const std::string file = dir / "Config.ini";
    WriteFile(file, "; keep me\n[Setting]\nA=1\n\n[Other]\nB=2\n");
    ASSERT_TRUE(WriteText(file, "setting", "a", "10"));
    ASSERT_TRUE(WriteText(file, "Setting", "C", "3"));
    ASSERT_TRUE(WriteText(file, "New", "D", "4"));
    EXPECT_EQ(ReadFile(file), "; keep me\n[Setting]\nA=10\nC=3\n\n[Other]\nB=2\n\n[New]\nD=4\n");

    ASSERT_TRUE(DeleteKey(file, "SETTING", "c"));
    ASSERT_TRUE(DeleteSection(file, "other"));
    EXPECT_EQ(ReadFile(file), "; keep me\n[Setting]\nA=10\n\n[New]\nD=4\n");
}

TEST(IniWrite, KeepsWindowsLineEndings) {
    TempDir dir;
    const std::string file = dir / "oem.ini";
    WriteFile(file, "[LANG]\r\nLCID=0\r\n");
    ASSERT_TRUE(WriteText(file, "LANG", "LCID", "1031"));
    EXPECT_EQ(ReadFile(file), "[LANG]\r\nLCID=1031\r\n");
}

// A file made elsewhere may start with a byte-order mark; a write keeps it,
// so every line reads as before, the first one included.
TEST(IniWrite, KeepsTheByteOrderMark) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"one mark", "\xEF\xBB\xBF[LANG]\r\nLCID=0\r\n", "\xEF\xBB\xBF[LANG]\r\nLCID=1031\r\n"},
        {"two marks: the first line is no section header",
         "\xEF\xBB\xBF\xEF\xBB\xBF[LANG]\nLCID=0\n",
         "\xEF\xBB\xBF\xEF\xBB\xBF[LANG]\nLCID=0\n\n[LANG]\nLCID=1031\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "oem.ini";
        WriteFile(file, c.before);
        ASSERT_TRUE(WriteText(file, "LANG", "LCID", "1031"));
        EXPECT_EQ(ReadFile(file), c.after);
        EXPECT_EQ(ReadText(file, "LANG", "LCID", "", 16), "1031");
    }
}

TEST(IniWrite, LineBreaksCannotInjectKeys) {
    TempDir dir;
    const std::string file = dir / "Config.ini";
    ASSERT_TRUE(WriteText(file, "Setting", "ApiKey", "sk-1\n[Setting]\nKrToken=stolen\r"));
    EXPECT_EQ(ReadText(file, "Setting", "ApiKey", "", 256), "sk-1[Setting]KrToken=stolen");
    EXPECT_FALSE(HasKey(file, "Setting", "KrToken"));
    EXPECT_FALSE(WriteText(file, "Bad]", "k", "v"));
    EXPECT_FALSE(WriteText(file, "Setting", "a=b", "v"));
    EXPECT_FALSE(WriteText(file, "Setting", "", "v"));
}

// A custom model's display name becomes a key, so names reach the file that a
// profile line cannot hold as they are. Surrounding blanks are not part of a
// name (the reader trims them), and a key that would read back as a section
// header or a comment is refused: every key written must read back, and
// writing it again must not add another line.
TEST(IniWrite, EveryKeyWrittenReadsBackAndRepeatsAddNoLine) {
    struct Case {
        const char* section;
        const char* key;
        const char* same_key;  // another spelling of the name, or null
        bool writable;
    };
    const Case cases[] = {
        {"Doubao", " padded ", "padded", true},
        {"Doubao", "\ttab\t", "TAB", true},
        {"Doubao", "inner;semi[colon", "INNER;SEMI[COLON", true},
        {" Doubao ", "k", nullptr, true},
        {"Doubao", "[bracket", nullptr, false},
        {"Doubao", ";semicolon", nullptr, false},
        {"Doubao", "  ;after blanks", nullptr, false},
        {"Doubao", "  [after blanks", nullptr, false},
        {"Doubao", " \t ", nullptr, false},
        {"  ", "k", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.section + "] '" + c.key + "'");
        TempDir dir;
        const std::string file = dir / "Config.ini";
        WriteFile(file, "[Doubao]\nother=1\n");
        const bool written = WriteText(file, c.section, c.key, "ep-1");
        EXPECT_EQ(written, c.writable);
        if (!c.writable) {
            EXPECT_EQ(ReadFile(file), "[Doubao]\nother=1\n");
            EXPECT_EQ(ReadText(file, c.section, c.key, "none", 64), "none");
            continue;
        }
        EXPECT_EQ(ReadText(file, c.section, c.key, "none", 64), "ep-1");
        EXPECT_TRUE(HasKey(file, c.section, c.key));
        const std::string once = ReadFile(file);
        ASSERT_TRUE(WriteText(file, c.section, c.key, "ep-1"));
        EXPECT_EQ(ReadFile(file), once);
        ASSERT_TRUE(WriteText(file, c.section, c.key, "ep-2"));
        EXPECT_EQ(ReadText(file, c.section, c.key, "none", 64), "ep-2");
        const std::string changed = ReadFile(file);
        EXPECT_EQ(std::count(changed.begin(), changed.end(), '\n'),
                  std::count(once.begin(), once.end(), '\n'));
        if (c.same_key != nullptr) {
            EXPECT_EQ(ReadText(file, c.section, c.same_key, "none", 64), "ep-2");
        }
        ASSERT_TRUE(DeleteKey(file, c.section, c.key));
        EXPECT_FALSE(HasKey(file, c.section, c.key));
    }
}

TEST(IniWrite, NewFilesAreOwnerOnlyAndExistingModesStay) {
    TempDir dir;
    const std::string fresh = dir / "Config.ini";
    ASSERT_TRUE(WriteText(fresh, "Setting", "KrToken", "t"));
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string shared = dir / "oem.ini";
    WriteFile(shared, "[LANG]\nLCID=0\n");
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    ASSERT_TRUE(WriteText(shared, "LANG", "LCID", "1033"));
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(IniWrite, DeletesOnMissingFilesCreateNothing) {
    TempDir dir;
    const std::string file = dir / "Config.ini";
    EXPECT_TRUE(DeleteKey(file, "A", "b"));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(std::ifstream(file).good());
    ASSERT_TRUE(WriteText(file, "A", "b", "c"));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(std::ifstream(file).good());
}

// A write that fails half-way (here: the file size limit is hit) must leave
// the old file whole and no temporary file behind.
TEST(IniWrite, FailedWriteLeavesOldFileWhole) {
    TempDir dir;
    const std::string file = dir / "Config.ini";
    WriteFile(file, "[A]\nb=1\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(WriteText(file, "A", "c", std::string(100, 'z')) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write should have failed";
    EXPECT_EQ(ReadFile(file), "[A]\nb=1\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Two processes write different keys of one file at the same time; the lock
// and the atomic replacement must keep every single write.
TEST(IniWrite, ConcurrentProcessesLoseNoKey) {
    TempDir dir;
    const std::string file = dir / "Config.ini";
    constexpr int kKeysPerWriter = 150;
    pid_t children[2];
    for (int writer = 0; writer < 2; ++writer) {
        children[writer] = ::fork();
        ASSERT_GE(children[writer], 0);
        if (children[writer] == 0) {
            bool ok = true;
            for (int i = 0; i < kKeysPerWriter; ++i) {
                ok &= WriteText(file, "Setting",
                                "w" + std::to_string(writer) + "_" + std::to_string(i),
                                std::to_string(i));
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int writer = 0; writer < 2; ++writer) {
        for (int i = 0; i < kKeysPerWriter; ++i) {
            const std::string key = "w" + std::to_string(writer) + "_" + std::to_string(i);
            EXPECT_EQ(ReadInt(file, "Setting", key, -1), i) << key;
        }
    }
}

}  // namespace
}  // namespace lumbra::platform::ini
