#include "app/language_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/deployment_settings.h"
#include "app/language_table.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

constexpr std::uint16_t kMask = 0x5A3C;

// UTF-16LE bytes of ASCII text, without terminator.
std::string Utf16(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

class LanguageFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string file = dir / "xx.dat";

    std::optional<std::string> Read(std::string_view section, std::string_view key) {
        return ReadLanguageText(file, section, key, kMask);
    }
};

TEST_F(LanguageFileTest, LookupRules) {
    ASSERT_TRUE(WriteLanguageFile(file,
                                  {{"Message",
                                    {{"NoEquals", ""},
                                     {"Title", "First"},
                                     {"Title", "Second"},
                                     {"title", "lower case"},
                                     {"Empty", ""},
                                     {"Long", std::string(300, 'v')},
                                     {"Formula", "a=b=c"},
                                     {"Unicode", "Größe 世界"}}},
                                   {"UI", {{"Title", "Other section"}}}},
                                  kMask));
    EXPECT_EQ(Read("Message", "Title"), "First");       // first match wins
    EXPECT_EQ(Read("Message", "title"), "lower case");  // letter case counts
    EXPECT_EQ(Read("Message", "TITLE"), std::nullopt);
    EXPECT_EQ(Read("UI", "Title"), "Other section");
    EXPECT_EQ(Read("Message", "Empty"), "");
    EXPECT_EQ(Read("Message", "Long"), std::string(259, 'v'));
    EXPECT_EQ(Read("Message", "Formula"), "a=b=c");  // split at the first '='
    EXPECT_EQ(Read("Message", "Unicode"), "Größe 世界");
    EXPECT_EQ(Read("Message", "Missing"), std::nullopt);
    EXPECT_EQ(Read("Model", "Title"), std::nullopt);
    EXPECT_EQ(ReadLanguageText(dir / "none.dat", "Message", "Title", kMask), std::nullopt);
    // The wrong mask garbles the keys, so nothing matches.
    EXPECT_EQ(ReadLanguageText(file, "Message", "Title", 0x1111), std::nullopt);
}

TEST_F(LanguageFileTest, OnlyWordsEndingBeforeTheStreamEndAreScrambled) {
    // "k=v" and its terminator are exactly 8 bytes: the first word ('k', '=')
    // is scrambled, the last one ('v', 0) ends at the stream's end and is plain.
    std::string stream = Utf16("k=v") + std::string(2, '\0');
    ASSERT_EQ(stream.size(), 8u);
    stream[0] = static_cast<char>(stream[0] ^ (kMask & 0xFF));
    stream[1] = static_cast<char>(stream[1] ^ (kMask >> 8));
    ASSERT_TRUE(WriteCompoundFile(file, {{"UI", stream}}));
    EXPECT_EQ(Read("UI", "k"), "v");

    // A 10-byte stream scrambles the second word too.
    std::string longer = Utf16("k=v") + std::string(4, '\0');
    ScrambleWords(longer, kMask);
    EXPECT_NE(longer[4], 'v');
    EXPECT_EQ(longer.substr(8), std::string(2, '\0'));
}

TEST_F(LanguageFileTest, SectionsOf128KiBOrMoreAreMissing) {
    std::string big = EncodeEntries({{"Key", "value"}});
    std::string at_limit = big + std::string(kMaxSectionBytes - big.size(), '\0');
    std::string below = big + std::string(kMaxSectionBytes - 1 - big.size(), '\0');
    ScrambleWords(at_limit, kMask);
    ScrambleWords(below, kMask);
    ASSERT_TRUE(WriteCompoundFile(file, {{"Big", at_limit}, {"Fits", below}}));
    EXPECT_EQ(Read("Big", "Key"), std::nullopt);
    EXPECT_EQ(Read("Fits", "Key"), "value");
}

TEST_F(LanguageFileTest, GetTextFallsBackToTheKey) {
    AppContext context;
    context.program_folder = dir.path();
    context.deployment.language_mask = kMask;
    std::filesystem::create_directories(dir / "language");
    ASSERT_TRUE(WriteLanguageFile(dir / "language/en.dat",
                                  {{"Message", {{"Title", "Notice"}, {"Empty", ""}}}}, kMask));
    EXPECT_EQ(GetText(context, "Title", "Message"), "Notice");
    EXPECT_EQ(GetText(context, "Empty", "Message"), "Empty");
    EXPECT_EQ(GetText(context, "Missing", "Message"), "Missing");
    EXPECT_EQ(GetTextOrEmpty(context, "Empty", "Message"), "");
    EXPECT_EQ(GetTextOrEmpty(context, "Missing", "Message"), "");
    context.language_code = 1141;  // German: no de.dat here
    EXPECT_EQ(GetText(context, "Title", "Message"), "Title");
}

// The parsed file is kept between lookups, but every way the file can
// change on disk is seen at the next lookup: replaced by another file (a new
// inode), rewritten in place, or removed.
TEST_F(LanguageFileTest, ChangesOnDiskAreSeenAtTheNextLookup) {
    ASSERT_TRUE(WriteLanguageFile(file, {{"UI", {{"Title", "one"}}}}, kMask));
    EXPECT_EQ(Read("UI", "Title"), "one");

    const std::string other = dir / "other.dat";
    ASSERT_TRUE(WriteLanguageFile(other, {{"UI", {{"Title", "two"}}}}, kMask));
    std::filesystem::rename(other, file);
    EXPECT_EQ(Read("UI", "Title"), "two");

    // Same inode and size, new content: "six" replaces "two". The file
    // system's clock is coarse, so the rewrite is dated a second later, as a
    // rewrite by another program would be.
    ASSERT_TRUE(WriteLanguageFile(other, {{"UI", {{"Title", "six"}}}}, kMask));
    const std::string bytes = test::ReadFile(other);
    ASSERT_EQ(bytes.size(), test::ReadFile(file).size());
    const auto written = std::filesystem::last_write_time(file);
    {
        std::fstream in_place(file, std::ios::in | std::ios::out | std::ios::binary);
        in_place.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::last_write_time(file, written + std::chrono::seconds(1));
    EXPECT_EQ(Read("UI", "Title"), "six");

    std::filesystem::remove(file);
    EXPECT_EQ(Read("UI", "Title"), std::nullopt);
    ASSERT_TRUE(WriteLanguageFile(file, {{"UI", {{"Title", "back"}}}}, kMask));
    EXPECT_EQ(Read("UI", "Title"), "back");
}

// While a writer holds the file's lock, a changed file is not read halfway:
// the lookup finds nothing, and the next one after the writer is done reads
// the new file.
TEST_F(LanguageFileTest, ALockedChangedFileIsReadOnceTheWriterIsDone) {
    ASSERT_TRUE(WriteLanguageFile(file, {{"UI", {{"Title", "old"}}}}, kMask));
    EXPECT_EQ(Read("UI", "Title"), "old");
    ASSERT_TRUE(WriteLanguageFile(dir / "new.dat", {{"UI", {{"Title", "new"}}}}, kMask));
    std::filesystem::rename(dir / "new.dat", file);
    {
        const platform::UniqueFd writer(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(writer);
        ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
        EXPECT_EQ(Read("UI", "Title"), std::nullopt);
    }
    EXPECT_EQ(Read("UI", "Title"), "new");
}

// Lookups from several threads while the file is replaced again and again:
// each finds one of the versions, never anything else.
TEST_F(LanguageFileTest, LookupsFromManyThreadsWhileTheFileIsReplaced) {
    const auto write = [&](const std::string& path, const char* value) {
        return WriteLanguageFile(path, {{"UI", {{"Title", value}, {"Other", "x"}}}}, kMask);
    };
    ASSERT_TRUE(write(file, "a"));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000 && !done; ++i) {
                const auto text = Read("UI", "Title");
                if (text && *text != "a" && *text != "b") {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        const std::string next = dir / "next.dat";
        ASSERT_TRUE(write(next, i % 2 == 0 ? "b" : "a"));
        std::filesystem::rename(next, file);
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Read("UI", "Title"), "a");
}

// Every text a program shows, in every shipped language, through the real
// reader and the shipped mask.
TEST(ShippedLanguageFiles, EveryKeyIsPresentAndNotEmptyInEveryLanguage) {
    const char* const kKeys[][2] = {
        {"UI", "ProductName"},
        {"UI", "ProductName2"},
        {"UI", "SkinLost"},
        {"UI", "Installing"},
        {"UI", "LogFile"},
        {"Message", "Title"},
        {"Message", "Error"},
        {"Message", "TooLowOS"},
        {"Message", "RestartApp"},
        {"Message", "VXEnvFailed"},
        {"Message", "GatewayPortTaken"},
        {"Message", "ErrNetworkLost"},
        {"Message", "InitNodeDllFailed"},
        {"Message", "InstallSDKFail"},
        {"Message", "DownloadErr"},
        {"Message", "7zDLLLost"},
        {"Message", "InstalledFailed"},
        {"Message", "InstalledFailedNoAuth"},
        {"Message", "InstalledFailedNoSpace"},
        {"Message", "DownloadNotVerified"},
        {"Message", "NoReleaseKey"},
        {"Message", "Updating"},
        {"Message", "NotUpdate"},
        {"Message", "HasUpdate"},
        {"Message", "ResetEnv"},
        {"Message", "CheckEdge"},
    };
    const auto mask = LoadDeploymentSettings(DIST_DIR "/deployment.ini").language_mask;
    for (const LanguageRow& row : LanguageRows()) {
        const std::string file = DIST_DIR "/language/" + std::string(row.file);
        for (const auto& [section, key] : kKeys) {
            const auto text = ReadLanguageText(file, section, key, mask);
            EXPECT_TRUE(text && !text->empty()) << row.file << " [" << section << "] " << key;
        }
        const auto too_low = ReadLanguageText(file, "Message", "TooLowOS", mask);
        EXPECT_NE(too_low.value_or("").find("%s"), std::string::npos) << row.file;
        // The port, then the program holding it.
        const std::string taken =
            ReadLanguageText(file, "Message", "GatewayPortTaken", mask).value_or("");
        const auto first = taken.find("%s");
        EXPECT_TRUE(first != std::string::npos && taken.find("%s", first + 2) != std::string::npos)
            << row.file;
    }
}

}  // namespace
}  // namespace lumbra::app
