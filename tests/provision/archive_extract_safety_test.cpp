// What an archive, or what already lies in the output folder, must not be
// able to do to the files around it: links are never followed, modes carry
// no special bits, link entries stay inside, and an archive that cannot fit
// or fails midway leaves no half-written file behind.

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "app/log_file.h"
#include "archive_test_fixture.h"

namespace lumbra::provision::test {
namespace {

using ArchiveSafetyTest = ArchiveTest;

unsigned Mode(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Root passes every permission check, which would hide a folder whose mode
// shuts out its own files. While this lives, the file-system checks of the
// calling thread (the one the library calls back on) are those of "nobody".
class OrdinaryUserChecks {
  public:
    explicit OrdinaryUserChecks(const std::string& writable_folder) {
        if (::geteuid() != 0) {
            return;
        }
        EXPECT_EQ(::chown(writable_folder.c_str(), kNobody, kNobody), 0);
        ::setfsgid(kNobody);
        ::setfsuid(kNobody);
        active_ = true;
    }
    ~OrdinaryUserChecks() {
        if (active_) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    OrdinaryUserChecks(const OrdinaryUserChecks&) = delete;
    OrdinaryUserChecks& operator=(const OrdinaryUserChecks&) = delete;

  private:
    static constexpr uid_t kNobody = 65534;
    bool active_ = false;
};

// Files of this process cannot grow beyond `bytes` while this lives: a
// stand-in for a disk that fills up during the extraction.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
};

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutLittleEndian(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Rewrites an archive of one stored 100-byte file, packed with a plain
// header, so that its header declares `size` unpacked bytes for the file.
// The header follows the packed data; the start header holds its length
// and checksum.
void DeclareUnpackedSize(const std::string& archive, std::uint64_t size) {
    std::string bytes = ReadFile(archive);
    ASSERT_GT(bytes.size(), 32u);
    std::uint64_t header_offset = 0;
    std::memcpy(&header_offset, bytes.data() + 12, sizeof header_offset);
    const std::size_t header_start = 32 + header_offset;
    std::string header = bytes.substr(header_start);
    // The unpack-size property of the folder, holding 100 in one byte,
    // becomes the nine-byte form of `size`.
    const auto at = header.find(std::string("\x0C\x64", 2));
    ASSERT_NE(at, std::string::npos);
    std::string wide(9, '\xFF');
    PutLittleEndian(wide, 1, size, 8);
    header.replace(at + 1, 1, wide);
    bytes.resize(header_start);
    bytes += header;
    PutLittleEndian(bytes, 20, header.size(), 8);
    PutLittleEndian(bytes, 28, Crc32(header), 4);
    PutLittleEndian(bytes, 8, Crc32(bytes.substr(12, 20)), 4);
    WriteFile(archive, bytes);
}

TEST_F(ArchiveSafetyTest, LinksAlreadyInTheOutputFolderAreNeverFollowed) {
    // What the links point at, outside the output folder.
    fs::create_directories(dir / "outside/folder");
    ::chmod((dir / "outside/folder").c_str(), 0700);
    WriteFile(dir / "outside/victim.txt", "precious");
    ::chmod((dir / "outside/victim.txt").c_str(), 0600);
    fs::create_symlink(dir / "outside", dir / "out/sub");                  // as a parent folder
    fs::create_symlink(dir / "outside/victim.txt", dir / "out/file.txt");  // at a file entry
    fs::create_symlink(dir / "outside/folder", dir / "out/folder");        // at a folder entry

    fs::create_directories(dir / "src/sub");
    fs::create_directories(dir / "src/folder");
    ::chmod((dir / "src/folder").c_str(), 0755);
    WriteFile(dir / "src/sub/planted.txt", "planted");
    WriteFile(dir / "src/file.txt", "new");
    const std::string archive = Pack(dir / "src", "links.7z");

    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    EXPECT_FALSE(fs::exists(dir / "outside/planted.txt"));
    EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "precious");
    EXPECT_EQ(Mode(dir / "outside/victim.txt"), 0600u);
    EXPECT_EQ(Mode(dir / "outside/folder"), 0700u);
    // A link at a file's place is replaced by the file; links where the
    // archive wants folders stay, and what would go through them is refused.
    EXPECT_FALSE(fs::is_symlink(dir / "out/file.txt"));
    EXPECT_EQ(ReadFile(dir / "out/file.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "out/sub"));
    EXPECT_TRUE(fs::is_symlink(dir / "out/folder"));
    for (const char* refused : {"sub/planted.txt", "folder"}) {
        EXPECT_NE(trace.find(std::string("Refused item at or behind a symbolic link: ") + refused),
                  std::string::npos)
            << trace;
    }
    EXPECT_TRUE(host.closes.empty());
}

TEST_F(ArchiveSafetyTest, ModesLoseSpecialAndSharedWriteBitsAndFoldersTakeTheirsLast) {
    struct Case {
        const char* path;
        bool folder;
        unsigned stored;
        unsigned expected;
    };
    const Case cases[] = {
        {"setid", false, 06777, 0755},       {"shared.txt", false, 0666, 0644},
        {"private", false, 0700, 0700},      {"sticky", true, 01777, 0755},
        {"locked", true, 0555, 0555},        {"locked/inside.txt", false, 0640, 0640},
        {"locked/deeper", true, 0500, 0500}, {"locked/deeper/last.txt", false, 0444, 0444},
    };
    for (const Case& c : cases) {
        const std::string path = dir / ("src/" + std::string(c.path));
        if (c.folder) {
            fs::create_directories(path);
        } else {
            WriteFile(path, c.path);
        }
    }
    // Deepest first, so the read-only folders are still writable while filled.
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
        ::chmod((dir / ("src/" + std::string(it->path))).c_str(), it->stored);
    }
    const std::string archive = Pack(dir / "src", "modes.7z");
    ::chmod(dir.path().c_str(), 0755);

    RecordingHost host;
    std::string trace;
    {
        OrdinaryUserChecks as_user(dir / "out");
        EXPECT_EQ(Extract(host, archive, &trace), 1) << trace;
    }
    for (const Case& c : cases) {
        EXPECT_EQ(Mode(dir / ("out/" + std::string(c.path))), c.expected) << c.path;
        if (!c.folder) {
            EXPECT_EQ(ReadFile(dir / ("out/" + std::string(c.path))), c.path);
        }
    }
    EXPECT_EQ(trace.find("Error"), std::string::npos) << trace;
}

TEST_F(ArchiveSafetyTest, LinkEntriesAreRestoredOnlyWhenTheyStayInside) {
    struct Case {
        const char* link;
        const char* target;
        bool restored;
    };
    const Case cases[] = {
        {"near", "d/f", true},
        {"d/back", "../near", true},
        {"d/self", "f", true},
        {"here", ".", true},
        {"absolute", "/etc/hostname", false},
        {"climb", "../outside.txt", false},
        {"d/climb", "../../outside.txt", false},
        // Through "here" the kernel would reach the output folder's parent,
        // though the text alone looks as if it stayed inside.
        {"twist", "here/../outside.txt", false},
        {"empty-ish", "./", true},
    };
    fs::create_directories(dir / "src/d");
    WriteFile(dir / "src/d/f", "target");
    WriteFile(dir / "outside.txt", "outside");
    for (const Case& c : cases) {
        fs::create_symlink(c.target, dir / ("src/" + std::string(c.link)));
    }
    const std::string archive = Pack(dir / "src", "with-links.7z", "-snl");

    RecordingHost host;
    std::string trace;
    EXPECT_EQ(Extract(host, archive, &trace), 1);
    for (const Case& c : cases) {
        const std::string path = dir / ("out/" + std::string(c.link));
        if (c.restored) {
            ASSERT_TRUE(fs::is_symlink(path)) << c.link;
            EXPECT_EQ(fs::read_symlink(path).string(), c.target) << c.link;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.link;
            EXPECT_NE(trace.find("Refused link leading outside the output folder: " +
                                 std::string(c.link)),
                      std::string::npos)
                << trace;
        }
    }
    EXPECT_EQ(ReadFile(dir / "out/d/back"), "target");
    EXPECT_EQ(ReadFile(dir / "out/here/d/self"), "target");
    EXPECT_TRUE(host.closes.empty());
}

TEST_F(ArchiveSafetyTest, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    WriteFile(dir / "src/big.bin", std::string(100, 'a'));
    const std::string archive = Pack(dir / "src", "huge.7z", "-mx=0 -mhc=off");
    DeclareUnpackedSize(archive, std::uint64_t{1} << 50);  // one pebibyte
    ASSERT_EQ(ArchiveUnpackedSize(archive), std::uint64_t{1} << 50);
    const std::string saved_log = app::GetLogPath();
    app::SetLogPath(dir / "run.dat");

    RecordingHost host;
    EXPECT_EQ(Extract(host, archive), 0);
    EXPECT_EQ(Messages(), "|InstalledFailedNoSpace\n");
    EXPECT_EQ(host.closes, std::vector<int>{1});
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_NE(ReadFile(dir / "run.dat").find("Not enough disk space to unpack into " + dir.path()),
              std::string::npos)
        << ReadFile(dir / "run.dat");

    // A workspace that does not exist yet is measured on the disk that will
    // hold it, and stays uncreated.
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ExtractAgentTemplate(archive, dir / "new/workspace"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "new"));
    app::SetLogPath(saved_log);
}

TEST_F(ArchiveSafetyTest, AFileCutShortByAFullDiskIsRemoved) {
    WriteFile(dir / "src/a-small.dat", "small");
    std::string big(1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + (i * 7919 % 26));
    }
    WriteFile(dir / "src/z-big.dat", big);
    const std::string archive = Pack(dir / "src", "fills.7z", "-mx=1");

    RecordingHost host;
    int result = -1;
    {
        FileSizeLimit full(64 * 1024);
        result = Extract(host, archive);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(host.closes, std::vector<int>{1});
    EXPECT_EQ(Messages(), "|InstalledFailed\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/z-big.dat")));
    EXPECT_EQ(ReadFile(dir / "out/a-small.dat"), "small");  // what was complete stays
}

}  // namespace
}  // namespace lumbra::provision::test
