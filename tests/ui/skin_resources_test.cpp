#include "ui/skin_resources.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "app/deployment_settings.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace lumbra::ui {
namespace {

std::string SkinPassword() {
    return app::LoadDeploymentSettings(DIST_DIR "/deployment.ini").skin_password.reveal();
}

// Every shipped pack opens with the deployment password, and only with it.
TEST(SkinResources, ShippedPacksNeedTheirPassword) {
    const std::string password = SkinPassword();
    for (const char* suffix : {"en", "pt", "fr", "ar", "ru", "jp", "tr", "se", "id", "de", "es",
                               "cy", "tk", "il", "ko", "it", "nl", "pl", "cz", "md", "hu", "dk"}) {
        for (const std::string prefix : {"skin_", "skin_chat_"}) {
            const std::string pack = DIST_DIR "/skin/" + prefix + suffix + ".skin";
            for (const char* layout :
                 {"skin.xml", "main_menu.xml", "Default.xml", "dlg_message.xml"}) {
                const auto xml = ReadZipEntry(pack, layout, password);
                ASSERT_TRUE(xml.has_value()) << pack << " " << layout;
                EXPECT_EQ(xml->find("%["), std::string::npos) << pack << " " << layout;
            }
            EXPECT_FALSE(ReadZipEntry(pack, "skin.xml", "wrong password").has_value()) << pack;
            const bool rtl = std::string(suffix) == "ar" || std::string(suffix) == "il";
            EXPECT_EQ(ReadZipEntry(pack, "skin.xml", password)->find("direction=\"rtl\"") !=
                          std::string::npos,
                      rtl)
                << pack;
        }
    }
    EXPECT_FALSE(ReadZipEntry(DIST_DIR "/skin/skin_xx.skin", "skin.xml", password).has_value());
}

int RunTool(const std::string& program, const std::vector<std::string>& arguments) {
    const auto pid = platform::StartProcess(program, arguments);
    if (!pid) {
        return -1;
    }
    return platform::WaitProcess(*pid, 30000).value_or(-1);
}

// The packs are ordinary password-protected zip archives: Info-ZIP opens
// ours with the password, and we open what Info-ZIP enciphers.
TEST(SkinResources, PacksInteroperateWithInfoZip) {
    const std::string password = SkinPassword();
    test::TempDir dir;
    const std::string pack = DIST_DIR "/skin/skin_de.skin";
    ASSERT_EQ(RunTool("/usr/bin/unzip",
                      {"-q", "-P", password, pack, "dlg_message.xml", "-d", dir.path()}),
              0);
    EXPECT_EQ(test::ReadFile(dir / "dlg_message.xml"),
              ReadZipEntry(pack, "dlg_message.xml", password).value_or("(unreadable)"));
    EXPECT_NE(RunTool("/usr/bin/unzip",
                      {"-q", "-o", "-P", "wrong password", pack, "skin.xml", "-d", dir.path()}),
              0);

    std::string layout = "<Window size=\"10,10\"><Label text=\"Grüße\"/></Window>\n";
    for (int i = 0; i < 200; ++i) {
        layout += "<!-- padding that compresses well -->\n";
    }
    test::WriteFile(dir / "plain.xml", layout);
    ASSERT_EQ(
        RunTool("/usr/bin/zip", {"-q", "-j", "-P", password, dir / "their.zip", dir / "plain.xml"}),
        0);
    EXPECT_EQ(ReadZipEntry(dir / "their.zip", "plain.xml", password), layout);
    EXPECT_FALSE(ReadZipEntry(dir / "their.zip", "plain.xml", "wrong password").has_value());
}

struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};

// A pack of one deflated, enciphered entry whose declared size (in the
// local header and in the central directory) is replaced by `declared`.
std::string PackDeclaring(const test::TempDir& dir, const std::string& data, std::uint32_t declared,
                          const std::string& password) {
    const std::string path = dir / ("declared_" + std::to_string(declared) + ".skin");
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> zip(
        zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    zip_source_t* source = zip_source_buffer(zip.get(), data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(zip.get(), "big.xml", source, 0);
    EXPECT_GE(index, 0);
    zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    if (!password.empty()) {
        zip_file_set_encryption(zip.get(), static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE,
                                password.c_str());
    }
    EXPECT_EQ(zip_close(zip.get()), 0);
    zip.release();

    std::string bytes = test::ReadFile(path);
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
        }
    };
    EXPECT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    put(22);  // local header: uncompressed size
    const auto central = bytes.find("PK\x01\x02");
    EXPECT_NE(central, std::string::npos);
    put(central + 24);  // central directory: uncompressed size
    test::WriteFile(path, bytes);
    return path;
}

// Reads the entry in a child process whose address space may grow by at most
// 256 MiB, so that a reader trusting a declared size cannot get that memory.
// The exit code: 0 read, 1 refused, 2 failed by throwing.
int ReadInLittleMemory(const std::string& pack, const std::string& password) {
    const pid_t child = ::fork();
    if (child == 0) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory needs a vast address space
        std::ifstream statm("/proc/self/statm");
        unsigned long long pages = 0;
        statm >> pages;
        const rlim_t now = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{now + (256u << 20), now + (256u << 20)};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        try {
            std::_Exit(ReadZipEntry(pack, "big.xml", password).has_value() ? 0 : 1);
        } catch (...) {
            std::_Exit(2);
        }
    }
    const auto code = platform::WaitProcess(child, 60000);
    if (!code) {
        ::kill(child, SIGKILL);
        platform::WaitProcess(child, 5000);
    }
    return code.value_or(-1);
}

TEST(SkinResources, EntriesAreReadOnlyAsLargeAsTheyDeclareAndWithinTheBound) {
    const std::string password = SkinPassword();
    test::TempDir dir;
    const std::string data(256 * 1024, 'a');
    const auto size = static_cast<std::uint32_t>(data.size());
    struct Case {
        std::uint32_t declared;
        int outcome;
    };
    const Case cases[] = {
        {size, 0},                                               // as written: read
        {0xFFFFFFF0u, 1},                                        // absurd: refused unread
        {static_cast<std::uint32_t>(kMaxSkinEntrySize) + 1, 1},  // above the bound
        {size - 1, 1},                                           // inflates to more
        {size + 1, 1},                                           // inflates to less
    };
    for (const Case& c : cases) {
        for (const std::string& sealed_with : {std::string(), password}) {
            const std::string pack = PackDeclaring(dir, data, c.declared, sealed_with);
            EXPECT_EQ(ReadInLittleMemory(pack, password), c.outcome) << pack;
        }
    }
    const auto read = ReadZipEntry(PackDeclaring(dir, data, size, password), "big.xml", password);
    EXPECT_TRUE(read == data);  // compared quietly: a mismatch would print 256 KiB
}

}  // namespace
}  // namespace lumbra::ui
