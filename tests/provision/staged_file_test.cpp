#include "provision/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace lumbra::provision {
namespace {

// Bytes that differ from step to step, so a misplaced piece shows.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    return bytes;
}

// Files of several write-back steps arrive whole, in pieces of odd sizes as
// a transfer hands them over, also when the file changes hands on the way.
TEST(StagedFile, LargeFileArrivesWholeAndOwnerOnly) {
    test::TempDir dir;
    const std::string target = dir / "bundle.7z";
    const std::string bytes = Pattern(2 * WriteBack::kStep + WriteBack::kStep / 2 + 7);
    auto staged = StagedFile::CreateBeside(target);
    ASSERT_TRUE(staged);
    const std::string staged_path = staged->path();
    std::size_t at = 0;
    for (std::size_t piece = 1; at < bytes.size(); piece = piece * 7 % 100003 + 1) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        ASSERT_TRUE(staged->Write(bytes.data() + at, size));
        at += size;
        if (at > WriteBack::kStep && at - size <= WriteBack::kStep) {
            StagedFile moved(std::move(*staged));  // with its write-back running
            staged.emplace(std::move(moved));
        }
    }
    ASSERT_TRUE(staged->CommitTo(target));
    EXPECT_FALSE(std::filesystem::exists(staged_path));
    EXPECT_TRUE(test::ReadFile(target) == bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A transfer that fails halfway leaves no staged file behind, whatever its
// write-back was doing.
TEST(StagedFile, AbandonedLargeFileIsRemoved) {
    test::TempDir dir;
    const std::string bytes = Pattern(WriteBack::kStep * 3 / 2);
    std::string staged_path;
    {
        auto staged = StagedFile::CreateBeside(dir / "bundle.7z");
        ASSERT_TRUE(staged);
        staged_path = staged->path();
        ASSERT_TRUE(staged->Write(bytes.data(), bytes.size()));
    }
    EXPECT_FALSE(std::filesystem::exists(staged_path));
    EXPECT_FALSE(std::filesystem::exists(dir / "bundle.7z"));
}

}  // namespace
}  // namespace lumbra::provision
