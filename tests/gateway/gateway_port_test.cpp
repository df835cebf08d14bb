// Where the gateway listens: "gateway.port" of kestrune.json as every part
// reads it, the free port offered when another program holds it, and the
// write that moves it without touching the rest of the file.

#include "gateway/gateway_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "gateway/gateway_identity.h"
#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace lumbra::config {
namespace {

// Parent folders are created first, and the ofstream truncates the file, so each case replaces the
// whole text.
void Write(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text;
}

// A leading comment line is accepted. A port that is a string, above 65535, zero or fractional
// falls back to the default, and so do cut-off JSON and a top level that is no object.
TEST(GatewayPortTest, ThePortOfTheFileOrTheDefault) {
    const test::TempDir dir;
    const std::string file = GatewayConfigFile(dir.path());
    EXPECT_EQ(GatewayPortOfFile(file), kDefaultGatewayPort) << "no file";
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    const Case cases[] = {
        {R"({"gateway":{"port":18800,"bind":"loopback"}})", 18800},
        {"// written by Corvane\n{\"gateway\":{\"port\":20001}}", 20001},
        {R"({"gateway":{"bind":"loopback"}})", kDefaultGatewayPort},
        {R"({"gateway":{"port":"18800"}})", kDefaultGatewayPort},
        {R"({"gateway":{"port":70000}})", kDefaultGatewayPort},
        {R"({"gateway":{"port":0}})", kDefaultGatewayPort},
        {R"({"gateway":{"port":18800.5}})", kDefaultGatewayPort},
        {R"({"gateway":)", kDefaultGatewayPort},
        {"[]", kDefaultGatewayPort},
    };
    for (const Case& c : cases) {
        Write(file, c.text);
        EXPECT_EQ(GatewayPortOfFile(file), c.port) << c.text;
    }
    Write(file, R"({"gateway":{"port":18800}})");
    // The address is always loopback with the port read from the file.
    EXPECT_EQ(GatewayUrlOf(dir.path()), "http://127.0.0.1:18800");
}

// Placeholders such as ${A_KEY} must survive the write as literal text, and the file must end up
// readable and writable by its owner alone.
TEST(GatewayPortTest, MovingThePortKeepsTheRestOfTheFileOwnerOnly) {
    const test::TempDir dir;
    const std::string file = GatewayConfigFile(dir.path());
    EXPECT_TRUE(WriteGatewayPort(file, 18801)) << "a missing file is made";
    EXPECT_EQ(GatewayPortOfFile(file), 18801);

    Write(
        file,
        R"({"gateway":{"port":18789,"auth":{"token":"${KESTRUNE_WEBUI_TOKEN}"}},"models":{"providers":{"a":{"apiKey":"${A_KEY}"}}}})");
    ASSERT_TRUE(WriteGatewayPort(file, 18802));
    EXPECT_EQ(GatewayPortOfFile(file), 18802);
    const std::string text = platform::ReadWholeFile(file).value_or("");
    EXPECT_NE(text.find("${KESTRUNE_WEBUI_TOKEN}"), std::string::npos);
    EXPECT_NE(text.find("${A_KEY}"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A damaged file is not replaced by one that holds only the port.
    Write(file, R"({"gateway":)");
    // Unparseable JSON makes the write fail and leaves the file byte for byte as it was.
    EXPECT_FALSE(WriteGatewayPort(file, 18803));
    EXPECT_EQ(platform::ReadWholeFile(file).value_or(""), R"({"gateway":)");
}

// The offered port must differ from the default and have no listener at all.
TEST(GatewayPortTest, TheFreePortIsOneNobodyListensOn) {
    const auto free = FreeGatewayPort();
    ASSERT_TRUE(free);
    EXPECT_NE(*free, kDefaultGatewayPort);
    EXPECT_EQ(CheckGatewayPort(GatewayUrlForPort(*free)).owner, PortOwner::Nobody);
}

}  // namespace
}  // namespace lumbra::config
