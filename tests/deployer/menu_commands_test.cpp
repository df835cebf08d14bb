#include "deployer/menu_commands.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/language_file.h"
#include "app/log_file.h"
#include "app/restart_flag.h"
#include "app/startup.h"
#include "config/model_config.h"
#include "config/page_catalog.h"
#include "deployer/main_frame.h"
#include "dialogs/dialog_test_support.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "program_folder.h"
#include "provision/base64.h"
#include "provision/catalog_trust.h"
#include "support/loopback_peer.h"
#include "support/signed_manifest.h"
#include "support/signing_key.h"
#include "support/stalling_server.h"
#include "support/started_programs.h"
#include "ui/folder_chooser.h"
#include "ui/message_loop.h"
#include "ui/window_registry.h"

namespace lumbra::deployer {
namespace {

namespace fs = std::filesystem;

// A gateway file as selections leave it: provider "p" of the catalog with
// its key in clear (the catalog's showApikey), "Doubao" with a reference,
// and a provider the user added by hand, also with a key in clear.
constexpr char kGatewayFile[] = R"({
   "gateway" : { "auth" : { "mode" : "token", "token" : "${KESTRUNE_WEBUI_TOKEN}" }, "port" : 18789 },
   "models" : {
      "mode" : "merge",
      "providers" : {
         "Doubao" : { "apiKey" : "${ARK_API_KEY}", "baseUrl" : "https://ark.example/api/v3" },
         "hand" : { "apiKey" : "sk-hand-key", "baseUrl" : "https://hand.example/v1" },
         "p" : {
            "api" : "openai-completions",
            "apiKey" : "sk-user-key",
            "baseUrl" : "https://p.example/v1",
            "models" : [ { "id" : "m", "name" : "M" } ]
         }
      }
   },
   "agents" : { "defaults" : { "model" : { "primary" : "p/m" } } }
}
)";

// Set in the copy of this test binary that runs inside a private PID
// namespace, the only place where a test may end processes by name.
constexpr char kNamespaceChild[] = "LUMBRA_TEST_IN_PID_NAMESPACE";

class MenuCommandsTest : public test::UiTest {
  protected:
    void SetUp() override {
        test::TestHome::Get();
        test::UiTest::SetUp();
        // A main window closed by an earlier test of this process has left
        // its quit message, which would end every modal loop at once: it is
        // consumed here, as the end of a run does.
        ui::PostQuitMessage(0);
        bool posted = false;
        ui::Dispatch([&posted] { posted = true; });  // runs after the quit's own task
        ASSERT_TRUE(PumpUntil([&] { return posted; }));
        ui::RunMessageLoop();  // returns at once with the quit requested
        test::MakeProgramFolder(program.path());
        app::AppContext& context = app::App();
        context.program = app::ProgramKind::Corvane;
        context.program_folder = program.path();
        context.data_folder = data.path();
        context.language_code = 0;
        context.locale_name = "en_GB";
        context.product_name = "Corvane";
        context.deployment = app::LoadDeploymentSettings(program / "deployment.ini");
        // Nothing listens there: the update checks of these tests find no
        // newer version, whatever servers run on the shipped ports.
        context.deployment.update_server = "http://127.0.0.1:1";
        context.endpoints = app::BuildEndpointTable(context.deployment);
        context.catalog_check = provision::IsTrustedCatalog;
        ASSERT_TRUE(app::SelectSkinPack(context));
        ui::SetSkinFolder(context.skin_folder);
        ui::SetResourceZip(context.skin_file, context.deployment.skin_password.reveal());
        app::SetLogPath(data / "run.dat");
    }
    void TearDown() override {
        ui::Window::SetModalHook(nullptr);
        programs_.ReapAll(0);  // our own children, sleeping until they are killed
        test::UiTest::TearDown();
    }

    // Starts a copy of `sleep` at `path`: a process whose executable carries
    // that file's name and folder, as the product's processes do.
    pid_t StartNamed(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        return programs_.Start(path, {"60"});
    }

    // The user's data as a run of the program leaves it: a selection of
    // provider 1, an API key, the token, the bundle and the gateway's files.
    void MakeUserData() {
        fs::copy_file(SOURCE_ROOT "/tests/fixtures/catalog_small.ini", data / "cd.dat");
        // As a refresh leaves it: signed with the key the programs trust.
        test::KeepSignedCatalogManifest(data.path());
        app::App().deployment.update_public_key = test::SigningKey::Fixture().PublicKeyBase64();
        test::WriteFile(data / "Config.ini",
                        "[Setting]\nSelectModelSubId=1\nSelectModelId=0\nKrToken=" +
                            std::string(64, 'a') + "\nP_KEY=sk-user-key\n");
        fs::create_directories(data / ".kestrune/workspace");
        test::WriteFile(data / ".kestrune/kestrune.json", kGatewayFile);
        test::WriteFile(data / ".kestrune/workspace/AGENTS.md", "agent\n");
        fs::create_directories(data / "plugin/node_modules/kestrune");
        test::WriteFile(data / "plugin/node_modules/kestrune/kestrune.mjs", "// gateway\n");
        test::WriteFile(data / "run.dat", "a log line\r\n");
    }

    // What the page is offered after a start: per provider "apikey" and
    // the selected provider and model (index pairs).
    struct Offer {
        std::vector<std::string> keys;
        std::vector<std::pair<int, int>> selected;
    };
    Offer PageOfferAfterAStart() {
        config::CModelConfig store;
        store.LoadSettings(app::App());
        store.LoadCatalog(app::App());
        const auto decode = [](const std::string& text) {
            Json::Value value;
            Json::Reader().parse(text, value);
            return value;
        };
        const Json::Value outer =
            decode(provision::DecodeBase64(config::FunGetModelConfig(store)).value_or(""));
        Offer offer;
        for (int i = 0; i < outer["sub_count"].asInt(); ++i) {
            const Json::Value provider = decode(outer["sub" + std::to_string(i)].asString());
            offer.keys.push_back(provider["apikey"].asString());
            for (int j = 0; j < provider["count"].asInt(); ++j) {
                if (decode(provider["mode" + std::to_string(j)].asString())["is_selected"]
                        .asBool()) {
                    offer.selected.emplace_back(i, j);
                }
            }
        }
        return offer;
    }

    // A window standing in for the main window of the command.
    ui::WindowHandle OpenOwner() {
        auto owner = std::make_unique<test::RecordingWindow>("OwnerWndClass", "dlg_message.xml");
        EXPECT_TRUE(owner->Create(0, "", ui::WS_VISIBLE));
        owners_.push_back(std::move(owner));
        return owners_.back()->handle();
    }

    // Answers the question of the reset and returns its text.
    std::string AnswerReset(ui::WindowHandle owner, const char* button) {
        std::string question;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            question = dialog.FindControl("context")->GetText();
            dialog.FindControlAs<ui::Button>(button)->Click();
        });
        ResetEnvironment(owner);
        ui::Window::SetModalHook(nullptr);
        return question;
    }

    test::TempDir program;
    test::TempDir data;
    test::TempDir elsewhere;
    test::StartedPrograms programs_;
    std::vector<std::unique_ptr<ui::Window>> owners_;
};

TEST_F(MenuCommandsTest, ResetAnsweredNoChangesNothing) {
    MakeUserData();
    const std::string config_before = test::ReadFile(data / "Config.ini");
    const pid_t gateway = StartNamed(data / "plugin/node");
    const pid_t chat = StartNamed(program / "Parlette");
    const ui::WindowHandle owner = OpenOwner();

    EXPECT_EQ(AnswerReset(owner, "btnClose"), app::GetText("ResetEnv", "Message"));
    Pump(200);
    // The question destroys data when answered Yes: Enter answers No.
    std::string answers;
    std::string focused;
    ui::Window::SetModalHook([&](ui::Window& dialog) {
        answers = dialog.FindControl("btnYes")->GetText() + "/" +
                  dialog.FindControl("btnClose")->GetText();
        focused = dialog.DefaultButton() == dialog.FindControl("btnClose") ? "No" : "another";
        // What Enter presses.
        ui::Window::PressMarkedButton(dialog.DefaultButton());
    });
    ResetEnvironment(owner);
    ui::Window::SetModalHook(nullptr);
    EXPECT_EQ(answers, "Yes/No");
    EXPECT_EQ(focused, "No");
    EXPECT_EQ(test::ReadFile(data / "Config.ini"), config_before);
    EXPECT_EQ(test::ReadFile(data / ".kestrune/kestrune.json"), kGatewayFile);
    EXPECT_TRUE(platform::ProcessRuns(gateway));
    EXPECT_TRUE(platform::ProcessRuns(chat));
    EXPECT_TRUE(ui::IsWindow(owner));
    EXPECT_FALSE(app::RestartRequested());
}

// Ends processes by name, so it runs in a copy of this binary inside a
// private PID namespace: there the only processes are the ones it starts.
TEST_F(MenuCommandsTest, ResetAnsweredYesEndsOnlyTheProductsProcessesAndRestarts) {
    if (std::getenv(kNamespaceChild) == nullptr) {
        if (platform::WaitProcess(
                platform::StartProcess("/usr/bin/unshare",
                                       {"--pid", "--fork", "--mount-proc", "true"})
                    .value_or(0),
                10000) != 0) {
            GTEST_SKIP() << "private PID namespaces are not available here";
        }
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        environment.push_back(std::string(kNamespaceChild) + "=1");
        const auto child = platform::StartProcess(
            "/usr/bin/unshare",
            {"--pid", "--fork", "--mount-proc", platform::RunningProgramFile(),
             "--gtest_filter=MenuCommandsTest."
             "ResetAnsweredYesEndsOnlyTheProductsProcessesAndRestarts"},
            platform::ProcessOptions{.working_folder = {}, .environment = environment});
        ASSERT_TRUE(child.has_value());
        EXPECT_EQ(platform::WaitProcess(*child, 90000), 0);
        return;
    }
    ASSERT_EQ(::getpid(), 1) << "not inside a private PID namespace";

    MakeUserData();
    const Offer before = PageOfferAfterAStart();
    EXPECT_EQ(before.keys, (std::vector<std::string>{"sk-user-key", ""}));
    EXPECT_EQ(before.selected, (std::vector<std::pair<int, int>>{{1, 0}}));

    const pid_t gateway = StartNamed(data / "plugin/node");
    const pid_t chat = StartNamed(program / "Parlette");
    const pid_t foreign_node = StartNamed(elsewhere / "node");
    const pid_t foreign_chat = StartNamed(elsewhere / "Parlette");
    const ui::WindowHandle owner = OpenOwner();

    AnswerReset(owner, "btnYes");
    EXPECT_FALSE(fs::exists(data / "Config.ini"));
    EXPECT_FALSE(platform::ProcessRuns(gateway));
    EXPECT_FALSE(platform::ProcessRuns(chat));
    EXPECT_TRUE(platform::ProcessRuns(foreign_node));
    EXPECT_TRUE(platform::ProcessRuns(foreign_chat));
    EXPECT_TRUE(app::RestartRequested());
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(owner); }));

    // The gateway file keeps everything but the keys in clear: the catalog's
    // provider refers to its variable, the hand-made one has no key left.
    const std::string gateway_file = test::ReadFile(data / ".kestrune/kestrune.json");
    EXPECT_EQ(gateway_file.find("sk-"), std::string::npos) << gateway_file;
    Json::Value after_reset;
    ASSERT_TRUE(Json::Reader().parse(gateway_file, after_reset)) << gateway_file;
    Json::Value expected;
    ASSERT_TRUE(Json::Reader().parse(kGatewayFile, expected));
    expected["models"]["providers"]["p"]["apiKey"] = "${P_KEY}";
    expected["models"]["providers"]["hand"].removeMember("apiKey");
    EXPECT_EQ(after_reset, expected) << gateway_file;
    struct stat info {};
    ASSERT_EQ(::stat((data / ".kestrune/kestrune.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    for (const char* kept : {"cd.dat", ".kestrune/kestrune.json", ".kestrune/workspace/AGENTS.md",
                             "plugin/node_modules/kestrune/kestrune.mjs", "run.dat"}) {
        EXPECT_TRUE(fs::exists(data / kept)) << kept;
    }

    // The next start finds no key and no selection of the user's: the
    // stored selection's defaults, provider 0 and its model 0.
    const Offer after = PageOfferAfterAStart();
    EXPECT_EQ(after.keys, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(after.selected, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(MenuCommandsTest, UpdateItemAsksTheCheckerUnlessItIsBusy) {
    // A checker of the test's own, on an update server that never answers
    // (its daily check then runs on) or on an address nothing listens on.
    auto silent = std::make_unique<test::StallingServer>(test::StallingServer::Mode::Silent);
    const auto checker_for = [&](const std::string& server) {
        update::UpdateSources sources;
        sources.program_folder = program.path();
        sources.data_folder = data.path();
        sources.running_version = "1.0.5.0";
        sources.deployment = app::App().deployment;
        sources.deployment.update_server = server;
        // A build that trusts a key: one that trusts none asks no server,
        // and its check ends at once instead of waiting on the silent one.
        sources.deployment.update_public_key = test::SigningKey::Fixture().PublicKeyBase64();
        sources.endpoints = app::BuildEndpointTable(sources.deployment);
        sources.registry = platform::RegistryStore(data / "registry.ini");
        sources.day_of_month = [] { return 17; };
        sources.automatic_updates = [] { return true; };
        return std::make_unique<update::CUpdate>(std::move(sources));
    };
    const ui::WindowHandle owner = OpenOwner();
    const auto shown_for = [&](update::CUpdate& checker) {
        std::vector<std::string> shown;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            if (ui::Control* text = dialog.FindControl("context")) {
                shown.push_back(text->GetText());
            }
            dialog.Close();
        });
        CheckForUpdateNow(owner, checker);
        ui::Window::SetModalHook(nullptr);
        return shown;
    };

    auto busy = checker_for(silent->Url(""));
    busy->StartDailyCheck(owner);
    ASSERT_TRUE(busy->IsChecking());
    EXPECT_EQ(shown_for(*busy), std::vector<std::string>{app::GetText("Updating", "Message")});

    // A server that cannot be reached or that refuses is no "latest
    // version": the user is told the check failed, and why.
    const std::string unreachable = app::GetText("UpdateCheckUnreachable", "Message");
    const auto down = checker_for("http://127.0.0.1:1");
    const std::vector<std::string> down_shown = shown_for(*down);
    ASSERT_EQ(down_shown.size(), 1u);
    EXPECT_EQ(down_shown[0].substr(0, unreachable.find("%s")),
              unreachable.substr(0, unreachable.find("%s")));
    EXPECT_NE(down_shown[0].find("onnect"), std::string::npos) << down_shown[0];

    test::LoopbackPeer plain("http_server.js", {});
    const auto refusing = checker_for(plain.Url("/missing"));
    EXPECT_EQ(shown_for(*refusing), std::vector<std::string>{app::FormatText(
                                        app::GetText("UpdateCheckStatus", "Message"), "404")});
    EXPECT_NE(app::GetText("UpdateCheckStatus", "Message"), app::GetText("NotUpdate", "Message"));
    EXPECT_TRUE(ui::IsWindow(owner));
    // The server goes first, so that the busy check ends at once.
    silent.reset();
    busy.reset();
}

TEST_F(MenuCommandsTest, MainWindowMenuItemsOpenTheirCommands) {
    ASSERT_TRUE(CreateMainFrame(false));
    const ui::WindowHandle frame = ui::FindWindow(kMainWindowClass);
    ASSERT_NE(frame, 0u);
    test::TestHome::Get().ForgetOpened();
    test::WriteFile(data / "run.dat", "a log line\r\n");

    // What each item showed, told apart by a control only that window has.
    struct Case {
        const char* item;
        std::string shown;
    };
    const Case cases[] = {
        {"menuAbout", "about"},
        {"menuSetting", "settings"},
        {"menuFeedback", "feedback"},
        // This build trusts no release key, so no answer could count.
        {"menuUpdate", "message:" + app::GetText("NoReleaseKey", "Message")},
        {"menuExportLog", "message:" + app::FormatText(app::GetText("LogsExported", "Message"),
                                                       elsewhere / "Corvane logs")},
        {"menuKefu", ""},
        {"menuNoSuchItem", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        std::string shown;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            if (ui::Control* text = dialog.FindControl("context")) {
                shown = "message:" + text->GetText();
            } else if (dialog.FindControl("optStartOff") != nullptr) {
                shown = "settings";
            } else if (dialog.FindControl("editContent") != nullptr) {
                shown = "feedback";
            } else if (dialog.FindControl("buttonSite") != nullptr) {
                shown = "about";
            }
            // The export's message is answered Yes: the folder opens.
            if (c.item == std::string_view("menuExportLog") && shown.starts_with("message:")) {
                dialog.FindControlAs<ui::Button>("btnYes")->Click();
            } else {
                dialog.Close();
            }
        });
        if (c.item == std::string_view("menuExportLog")) {
            ui::SetNextFolderAnswer(elsewhere.path());
        }
        ui::PostMessage(
            frame, ui::Message{ui::WM_MENUCLICK, 0, 0, ui::MenuCommand{c.item, "", "", false}});
        Pump(300);
        EXPECT_EQ(shown, c.shown);
    }
    // The export went to the chosen folder and showed it, then the support
    // page opened in the browser.
    EXPECT_TRUE(fs::exists(elsewhere / "Corvane logs"));
    EXPECT_EQ(
        test::TestHome::Get().Opened(2),
        (std::vector<std::string>{elsewhere / "Corvane logs", app::App().endpoints.support_page}));
    ui::PostMessage(frame, ui::WM_CLOSE);
    EXPECT_TRUE(PumpUntil([&] { return !ui::IsWindow(frame); }));
}

}  // namespace
}  // namespace lumbra::deployer
