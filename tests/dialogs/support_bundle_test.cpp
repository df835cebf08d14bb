/*
 * Tests the support bundle: MaskSecrets swaps secrets for the mark, CollectSupportBundle gathers
 * the user's files with every secret already masked, and ShowSupportBundlePreview saves those
 * items as a zip in a folder the user picks. The dialogs are driven through ui::Window's modal
 * hook. Each modal dialog the preview opens calls the hook, which reads its controls, answers the
 * folder prompt and clicks a button. ReadArchive reads the saved zip back so the test can check
 * its names, contents and Unix modes against the collected items.
 */
#include "dialogs/support_bundle.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <zip.h>

#include <filesystem>

#include "app/language_table.h"
#include "app/log_file.h"
#include "dialog_test_support.h"
#include "dialogs/support_bundle_dlg.h"
#include "platform/gobject_ptr.h"
#include "provision/network_settings.h"
#include "support/net_test_support.h"
#include "ui/controls.h"
#include "ui/folder_chooser.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

// The names and contents of a zip archive.
std::map<std::string, std::string> ReadArchive(const std::string& path) {
    std::map<std::string, std::string> files;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // An archive that does not open gives an empty map, so the caller's size check fails.
    if (archive == nullptr) {
        return files;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t info;
        zip_stat_index(archive, i, 0, &info);
        // If the entry cannot be opened for reading, its content stays as info.size zero bytes.
        std::string content(info.size, '\0');
        if (zip_file_t* file = zip_fopen_index(archive, i, 0)) {
            zip_fread(file, content.data(), info.size);
            zip_fclose(file);
        }
        files[info.name] = content;
        // The mode an unpacking tool gives the entry, under a name of its own.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system,
                                         &attributes);
        // Unix zip tools keep the file mode in the upper 16 bits of the external attributes. The
        // 07777 mask keeps the permission and special bits and drops the file type. A regular
        // 0100600 file gives 0600, written in decimal as "384".
        files[std::string("mode of ") + info.name] =
            system == ZIP_OPSYS_UNIX ? std::to_string((attributes >> 16) & 07777) : "none";
    }
    zip_discard(archive);
    return files;
}

TEST(SupportBundleMask, KeysTokensAndPasswordsBecomeTheMark) {
    struct Case {
        const char* name;
        std::string text;
        std::string masked;
    };
    // The secrets list given to MaskSecrets below is "tok-1234abcd" and "abc". The INI, proxy and
    // JSON cases are masked by the member's name, not by that list. The short "abc" stays as it is
    // in ordinary text.
    const std::vector<Case> cases = {
        {"a known secret anywhere", "GET /?token=tok-1234abcd HTTP/1.1",
         "GET /?token=******** HTTP/1.1"},
        {"an INI key by its name", "[Setting]\nOPENAI_API_KEY=sk-other\nStandbyServer=1",
         "[Setting]\nOPENAI_API_KEY=********\nStandbyServer=1"},
        {"the proxy password", "ProxyPassword=p w", "ProxyPassword=********"},
        {"a JSON member by its name", R"({"auth": {"token": "abc\"d"}, "port": 18789})",
         R"({"auth": {"token": "********"}, "port": 18789})"},
        {"a variable reference stays", R"({"apiKey": "${OPENAI_API_KEY}"})",
         R"({"apiKey": "${OPENAI_API_KEY}"})"},
        {"short values are ordinary text", "abc is not a secret", "abc is not a secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Log lines stay whole: only the secret itself goes.
        const bool log_line = c.text.starts_with("GET ");
        // Only the GET case passes false as the third argument; every other case passes true.
        EXPECT_EQ(MaskSecrets(c.text, {"tok-1234abcd", "abc"}, !log_line), c.masked);
    }
}

class SupportBundleTest : public test::DialogTest {};

// Nothing secret of the user's reaches the bundle: not the keys in
// Config.ini, not the proxy password, not the token in the gateway's log.
TEST_F(SupportBundleTest, TheBundleHoldsTheFilesWithEverySecretMarked) {
    const std::string config = data / "Config.ini";
    test::WriteFile(config, "[Setting]\nOPENAI_API_KEY=sk-live-777\n");
    provision::NetworkSettings network;
    network.mode = provision::ProxyMode::Manual;
    network.proxy_address = "proxy.corp:3128";
    network.proxy_user = "ana";
    network.proxy_password = app::SecretText("hunter2-proxy");
    ASSERT_TRUE(provision::WriteNetworkSettings(config, network));
    fs::create_directories(data / "plugin");
    test::WriteFile(data / "plugin/kestrune.dat",
                    "chat opened with ?token=0123456789abcdef and key sk-live-777\n");
    config::CModelConfig store;
    store.Locked([](config::ModelStore& model) {
        model.gateway_token = "0123456789abcdef";
        model.providers[0].api_key = "sk-live-777";
        model.secret_key = "store-secret-99";
    });
    // The third argument is the network check's text, handed in directly rather than gathered from
    // the network.
    const auto items = CollectSupportBundle(app::App(), store, "Proxy: manual proxy.corp:3128\n");
    std::vector<std::string> names;
    for (const BundleItem& item : items) {
        names.push_back(item.name);
        for (const char* secret :
             {"sk-live-777", "hunter2-proxy", "0123456789abcdef", "store-secret-99"}) {
            EXPECT_EQ(item.content.find(secret), std::string::npos) << item.name;
        }
    }
    // The order matters: items[3] is taken below as the Config.ini content.
    EXPECT_EQ(names, (std::vector<std::string>{"gateway.log", "network-check.txt", "versions.txt",
                                               "Config.ini"}));

    // Saved from the preview into the chosen folder, owner-only.
    const std::string out = data / "out";
    fs::create_directories(out);
    std::string listed;
    std::string said;
    std::string answers;
    // The preview is the only dialog with an "items" control, so any other dialog reaching the
    // hook is taken for the message that follows the save.
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        if (dialog.FindControl("items") == nullptr) {
            // The message that says where it went, answered No (no folder
            // opens).
            said = dialog.FindControl("context")->GetText();
            answers = dialog.FindControl("btnYes")->GetText() + "/" +
                      dialog.FindControl("btnClose")->GetText();
            dialog.FindControlAs<ui::Button>("btnClose")->Click();
            return;
        }
        listed = dialog.FindControlAs<ui::RichEdit>("items")->GetText();
        // The folder chooser opened by Save takes this queued answer instead of waiting for the
        // user.
        ui::SetNextFolderAnswer(out);
        dialog.FindControlAs<ui::Button>("btnSave")->Click();
    });
    ShowSupportBundlePreview(0, items);
    EXPECT_NE(listed.find("Config.ini ("), std::string::npos) << listed;
    ASSERT_EQ(test::FolderEntries(out).size(), 1u);
    const std::string archive = out + "/" + test::FolderEntries(out)[0];
    EXPECT_NE(said.find(archive), std::string::npos) << said;
    EXPECT_EQ(answers, "Yes/No");
    EXPECT_EQ(test::PermissionBits(archive), 0600u);
    const auto files = ReadArchive(archive);
    // Each item adds two map entries, its content and its "mode of" entry, so the count is twice
    // the item count.
    ASSERT_EQ(files.size(), 2 * items.size());
    for (const BundleItem& item : items) {
        // Both sides are decimal strings, so 0600 is compared as "384".
        EXPECT_EQ(files.at("mode of " + item.name), std::to_string(0600)) << item.name;
    }
    EXPECT_EQ(files.at("Config.ini"), items[3].content);
    // What a helper needs before reading any log.
    const std::string versions = files.at("versions.txt");
    for (const char* line : {"\nDistribution: ", "\nDesktop: ", "\nSession type: ", "\nGTK: 3.",
                             "\nWebKitGTK: 2.", "\nGateway: ", ", port 18789\n"}) {
        EXPECT_NE(versions.find(line), std::string::npos) << line << " in\n" << versions;
    }
    // The proxy password reached Config.ini through WriteNetworkSettings and is still masked in
    // the saved copy.
    EXPECT_NE(files.at("Config.ini").find("ProxyPassword=********"), std::string::npos);
}

// Pictures of the preview, left to right and right to left, into the
// build's screenshots/ folder.
TEST_F(SupportBundleTest, PicturesOfThePreview) {
    fs::create_directories(SCREENSHOTS_DIR);
    // Fixed sizes give the preview list stable numbers in both pictures.
    const std::vector<BundleItem> items = {
        {"run.log", std::string(18234, 'x')},         {"gateway.log", std::string(5120, 'x')},
        {"network-check.txt", std::string(612, 'x')}, {"versions.txt", std::string(74, 'x')},
        {"Config.ini", std::string(389, 'x')},        {"kestrune.json", std::string(1480, 'x')}};
    // "ar" lays the preview out right to left, "en" left to right.
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        const std::string out = std::string(SCREENSHOTS_DIR "/support_bundle_") + suffix + ".png";
        fs::remove(out);
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            // The picture waits until Save is shown, and the 200 ms pump lets the dialog finish
            // drawing. btnNo then closes the preview without saving anything.
            test::WaitUntilShown(*dialog.FindControl("btnSave"));
            Pump(200);
            EXPECT_TRUE(lumbra::test::SaveWindowPicture(dialog, out));
            dialog.FindControlAs<ui::Button>("btnNo")->Click();
        });
        ShowSupportBundlePreview(0, items);
        EXPECT_TRUE(fs::exists(out));
    }
}

}  // namespace
}  // namespace lumbra::dialogs
