#pragma once
// The whole product on one machine, as a newcomer meets it: the real program
// folder with Corvane, Parlette, the page engine and the browser plug-in, the
// real servers service on free loopback ports with a deployment settings
// file pointing at it and trusting the test key, a release manifest signed
// with that key naming the runtime bundles and the catalog, the real runtime
// bundle fetched from the object store and checked against the manifest, and
// the real gateway it carries. The product page is driven through
// Corvane's page test hook by clicking and typing in it, Parlette's chat
// through its own hook, and the processes are watched from outside.
//
// The test process runs in private PID, /proc and network namespaces (see
// chat/private_namespaces.h): the gateway's fixed port is its own, and the
// programs may end the gateway and Parlette by name without touching
// anything outside. Every wait is bounded; a failed step says which step it
// was and what it saw.
//
// With LUMBRA_SHOTS naming a folder, a picture of the screen is saved at
// each step (tools/walkthrough_shots.sh makes the README's walkthrough so).
//
// The fixture below holds all of it; each test binary including it runs its
// tests in private namespaces of their own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "chat/private_namespaces.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "screen_pointer.h"
#include "support/keyring_session.h"
#include "support/loopback_peer.h"
#include "support/namespace_processes.h"
#include "support/session_environment.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "support/test_json.h"
#include "support/x_windows.h"

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool kInPrivateNamespaces = EnterPrivateNamespaces();

constexpr char kShippedSite[] = "127.0.0.1:18904";  // the catalog's Demo provider lives there
constexpr char kBucket[] = "lumbra-bundles";
constexpr char kApiKey[] = "demo-key-typed-by-hand";
constexpr char kAgentChoice[] = "Writing partner";  // writer.7z as the page names it
constexpr char kAgentName[] = "Writing Partner";    // the first line of its instructions

// One request to a program's test hook (both speak the same way: the request
// in, the writing side shut, the answer until the connection closes). Empty
// when nobody answers within `bound`.
std::string AskHook(const std::string& socket_path, const std::string& request,
                    std::chrono::milliseconds bound = 15s) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    timeval timeout{static_cast<time_t>(bound.count() / 1000),
                    static_cast<suseconds_t>(bound.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

// The texts of one language of the product page ("Key=Value" lines).
std::map<std::string, std::string> PageTexts(const std::string& language) {
    std::map<std::string, std::string> texts;
    std::ifstream file(SOURCE_ROOT "/resources/page/texts/" + language + ".txt");
    for (std::string line; std::getline(file, line);) {
        const auto equals = line.find('=');
        if (!line.empty() && line[0] != '#' && line[0] != '[' && equals != std::string::npos) {
            texts[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return texts;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string ShotsFolder() {
    const char* folder = std::getenv("LUMBRA_SHOTS");
    return folder != nullptr ? folder : "";
}

// Run once on a desktop whose session has a keyring (gnome-keyring-daemon,
// unlocked) and once on one without any session bus.
class WholeProductTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!kInPrivateNamespaces) {
            GTEST_SKIP() << "private namespaces are not permitted here";
        }
        started_at_ = Clock::now();
        program = dir / "program";
        data = dir / "home/.local/share/LumbraKestrune";
        // A desktop, as a user's session has one.
        for (const char* folder : {"program", "home/Desktop", "run", "tmp", "served/release"}) {
            fs::create_directories(dir / folder);
        }
        ::chmod((dir / "run").c_str(), 0700);
        if (WithKeyring()) {
            keyring_ = std::make_unique<KeyringSession>(dir / "session", true);
            ASSERT_TRUE(keyring_->ready()) << "the session's keyring did not start";
        }
        StartServers();
        MakeProgramFolder();
    }

    void TearDown() override {
        if (!kInPrivateNamespaces) {
            return;
        }
        // The programs are asked to end first, as the session's end would.
        for (const pid_t pid : Corvanes()) {
            ::kill(pid, SIGTERM);
        }
        for (const pid_t pid : Parlettes()) {
            ::kill(pid, SIGTERM);
        }
        WaitFor([&] { return Reap(), Corvanes().empty() && Parlettes().empty(); }, 8s);
        servers_.clear();
        keyring_.reset();
        // Everything else of this namespace is the test's: the gateway, the
        // browsers' helpers, whatever did not end.
        for (const pid_t pid : Processes([](const std::string&) { return true; })) {
            ::kill(pid, SIGKILL);
        }
        WaitFor([&] { return Reap(), Processes([](const std::string&) { return true; }).empty(); },
                10s);
    }

    bool WithKeyring() const { return GetParam(); }

    // The secret the keyring holds under `name`, or the data folder's
    // Config.ini without one.
    std::string StoredSecret(const std::string& name) const {
        return keyring_ ? keyring_->Lookup("product LumbraKestrune name " + name)
                        : platform::ini::ReadText(data + "/Config.ini", "Setting", name, "", 4096);
    }

    // Every file below the data folder that holds `secret`.
    std::vector<std::string> DataFilesHolding(const std::string& secret) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            if (entry.is_regular_file() &&
                ReadFile(entry.path()).find(secret) != std::string::npos) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }

    // ---- the servers and the program folder

    // One service role on a free port, from one configuration file.
    void StartServers() {
        const std::string dist_settings = DIST_DIR "/deployment.ini";
        const auto secret = [&](const char* key) {
            return platform::ini::ReadText(dist_settings, "Secrets", key, "", 4096);
        };
        // The catalog the update server hands out names the Demo provider on
        // the product site; it is written once the site's port is known.
        Json::Value service;
        service["host"] = "127.0.0.1";
        service["dataFolder"] = dir / "served";
        service["bundlesFolder"] = BUNDLES_DIR;
        service["releaseFolder"] = dir / "served/release";
        service["catalogFile"] = dir / "served/cd.dat";
        service["configPage"] = JsonObject({{"port", 0},
                                            {"path", "/api/config"},
                                            {"signSuffix", secret("ConfigSignSuffix")},
                                            {"credentialKey", secret("CredentialKey")}});
        service["objectStore"] = JsonObject({{"port", 0},
                                             {"region", "auto"},
                                             {"accountId", "e2eaccount"},
                                             {"accessKey", "LKE2EACCESSKEY"},
                                             {"secretKey", "e2e-secret-of-the-store"},
                                             {"bucket", kBucket}});
        service["downloadServer"] = JsonObject({{"port", 0}});
        service["updateServer"] =
            JsonObject({{"port", 0}, {"publicKey", SigningKey::Fixture().PublicKeyBase64()}});
        service["productSite"] = JsonObject({{"port", 0}, {"demoProvider", true}});
        WriteFile(dir / "service.json", JsonText(service));
        ::chmod((dir / "service.json").c_str(), 0600);
        for (const char* role : {"config", "store", "download", "update", "site"}) {
            servers_[role] = std::make_unique<LoopbackPeer>(
                "server/main.js", std::vector<std::string>{"--config", dir / "service.json",
                                                           "--role", role, "--port", "0"});
        }
    }

    std::string Site() const { return "127.0.0.1:" + std::to_string(servers_.at("site")->port()); }

    // The build's program folder as the user's copy: the program files
    // copied (the programs find their folder from their own file), the
    // settings files rewritten for the servers of this test, the rest linked.
    void MakeProgramFolder() {
        for (const auto& entry : fs::directory_iterator(DIST_DIR)) {
            const std::string name = entry.path().filename();
            if (name == "Corvane" || name == "Parlette" || name == "oem.ini") {
                fs::copy_file(entry.path(), program + "/" + name);
            } else if (name != "deployment.ini" && name != "Config.ini") {
                fs::create_symlink(entry.path(), program + "/" + name);
            }
        }
        const auto url = [this](const char* role) { return servers_.at(role)->Url(); };
        std::string settings = ReadFile(DIST_DIR "/deployment.ini");
        const std::map<std::string, std::string> values = {
            {"ConfigPage", url("config") + "/api/config"},
            {"ConfigServerBase", url("config")},
            {"StandbyServerBase", url("config")},
            {"DownloadServer", url("download")},
            {"UpdateServer", url("update")},
            {"ProductSite", url("site")},
            {"EndpointForm", url("store")},
            {"UpdatePublicKey", SigningKey::Fixture().PublicKeyBase64()},
        };
        for (const auto& [key, value] : values) {
            const auto at = settings.find("\n" + key + "=");
            ASSERT_NE(at, std::string::npos) << key;
            const auto start = at + key.size() + 2;
            settings.replace(start, settings.find('\n', start) - start, value);
        }
        WriteFile(program + "/deployment.ini", settings);
        // The catalog fallback of the program folder and the catalog of the
        // update server: the Demo provider on this test's product site.
        const std::string catalog =
            Replaced(ReadFile(DIST_DIR "/Config.ini"), kShippedSite, Site());
        ASSERT_NE(catalog.find(Site() + "/demo/v1"), std::string::npos);
        WriteFile(program + "/Config.ini", catalog);
        WriteFile(dir / "served/cd.dat", catalog);
        // The release: every bundle and that catalog, signed with the key the
        // program folder trusts.
        ManifestWriter release(100);
        for (const char* bundle : {"plugin.7z", "plugin2.7z", "Edge.7z"}) {
            release.AddFile(bundle, std::string(BUNDLES_DIR "/") + bundle);
        }
        release.AddFile("cd.cab", dir / "served/cd.dat");
        release.WriteTo(dir / "served/release/" + kServedManifestFolder);
    }

    // ---- processes

    std::vector<std::string> Environment() const {
        std::vector<std::string> env = {
            "HOME=" + (dir / "home"),
            "XDG_DATA_HOME=" + (dir / "home/.local/share"),
            "XDG_CONFIG_HOME=" + (dir / "home/.config"),
            "XDG_CACHE_HOME=" + (dir / "home/.cache"),
            "XDG_RUNTIME_DIR=" + (dir / "run"),
            "TMPDIR=" + (dir / "tmp"),
            "LUMBRA_DIALOG_RECORD=" + (dir / "dialogs.txt"),
            "LUMBRA_PAGE_HOOK=" + PageHook(),
            "LUMBRA_CHAT_HOOK=" + ChatHook(),
            "DISPLAY=" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""),
            "XAUTHORITY=" + std::string(std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""),
            "PATH=/usr/bin:/bin",
        };
        if (keyring_) {
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring_->address());
        }
        const auto session = lumbra::test::SessionVariables(keyring_ != nullptr);
        env.insert(env.end(), session.begin(), session.end());
        // The sanitizers' options, and the desktop's text size.
        for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "GDK_DPI_SCALE"}) {
            if (const char* value = std::getenv(passed)) {
                env.push_back(std::string(passed) + "=" + value);
            }
        }
        return env;
    }

    static std::vector<pid_t> Processes(const std::function<bool(const std::string& exe)>& keep) {
        return lumbra::test::ProcessesWhere(keep);
    }
    std::vector<pid_t> ProcessesOf(const std::string& file) const {
        std::error_code error;
        const std::string canonical = fs::canonical(file, error).string();
        if (error) {
            return {};
        }
        return Processes([&](const std::string& exe) { return exe == canonical; });
    }
    std::vector<pid_t> Corvanes() const { return ProcessesOf(program + "/Corvane"); }
    std::vector<pid_t> Parlettes() const { return ProcessesOf(program + "/Parlette"); }
    std::vector<pid_t> Gateways() const { return ProcessesOf(data + "/plugin/node"); }

    // This process is the namespace's first: programs whose parent ended
    // became its children, and it collects them.
    static void Reap() {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // ---- steps

    // Starts a step; the time of the one before is noted.
    void Step(const std::string& name) {
        const auto now = Clock::now();
        if (!step_.empty()) {
            std::printf("[e2e] %-28s %6.1f s\n", step_.c_str(),
                        std::chrono::duration<double>(now - step_started_).count());
            std::fflush(stdout);
        }
        step_ = name;
        step_started_ = now;
        // Every failure from here on names the step.
        trace_.reset();
        if (!name.empty()) {
            trace_ = std::make_unique<::testing::ScopedTrace>(__FILE__, __LINE__,
                                                              "step \"" + name + "\"");
        }
    }

    // Waits at most `bound` for `done`; a failure names the step, what was
    // awaited and what `seen` reports at the end.
    ::testing::AssertionResult Expect(const std::string& what, const std::function<bool()>& done,
                                      const std::function<std::string()>& seen,
                                      std::chrono::milliseconds bound = 30s) {
        Reap();
        if (WaitFor([&] { return Reap(), done(); }, bound)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "step \"" << step_ << "\": waited " << bound.count() / 1000 << " s for " << what
               << "; saw: " << seen();
    }

    // ---- the steps every deployment of the Demo takes

    // From the provider step to the review: the Demo provider, its echo
    // model, a key typed by hand and the writing partner.
    void ChooseTheDemoUpToTheReview() {
        const auto en = PageTexts("en");
        Step("choose the Demo provider");
        ASSERT_EQ(ClickChoice("Demo"), "checked") << PageLook();
        Shot("01_provider.png", CorvaneWindow(), View::kPage);
        ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
        ASSERT_TRUE(
            PageShows("the model step", [](const auto& look) { return IsStep(look, "model"); }));

        Step("choose a model");
        ASSERT_EQ(ClickChoice("Demo Echo"), "checked") << PageLook();
        Shot("02_model.png", CorvaneWindow(), View::kPage);
        ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
        ASSERT_TRUE(
            PageShows("the key step", [](const auto& look) { return IsStep(look, "key"); }));

        Step("type a key");
        ASSERT_EQ(Type(kApiKey), "api-key") << PageLook();
        Shot("03_key.png", CorvaneWindow(), View::kPage);
        ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
        ASSERT_TRUE(
            PageShows("the agent step", [](const auto& look) { return IsStep(look, "agent"); }));

        Step("choose an agent");
        ASSERT_EQ(ClickChoice(kAgentChoice), "checked") << PageLook();
        Shot("04_agent.png", CorvaneWindow(), View::kPage);
        ASSERT_EQ(ClickPrimary(), en.at("Next")) << PageLook();
        ASSERT_TRUE(PageShows("the review of the choices",
                              [&](const Json::Value& look) { return IsStep(look, "review"); }));
        const std::string review =
            Page("return document.querySelector('#main .summary').innerText");
        for (const std::string& shown : {std::string("Demo"), std::string("Demo Echo"),
                                         std::string(kAgentChoice), std::string("••••")}) {
            ASSERT_NE(review.find(shown), std::string::npos)
                << "the review lacks " << shown << "; saw: " << review;
        }
        ASSERT_EQ(review.find(kApiKey), std::string::npos) << "the review shows the whole key";
        Shot("05_review.png", CorvaneWindow(), View::kPage);
    }

    // Clicks Deploy on the review, with every outcome the program hands the
    // page noted, and waits for the installer dialog.
    void DeployAndSeeTheInstaller() {
        const auto en = PageTexts("en");
        Step("deploy");
        // Every outcome the program hands the page is noted on its way in.
        ASSERT_EQ(Page(R"(
            const original = window.JS_DeployEnvState;
            window.deployStates = [];
            window.JS_DeployEnvState = (state) => { window.deployStates.push(state); return original(state); };
            return 'watching';)"),
                  "watching");
        ASSERT_EQ(ClickPrimary(), en.at("Deploy")) << PageLook();
        ASSERT_TRUE(PageShows("the deployment under way", [](const Json::Value& look) {
            return TextMember(look, "phase") == "deploying" ||
                   TextMember(look, "phase") == "success";
        }));

        Step("the installer opens");
        std::optional<XWindowInfo> installer;
        ASSERT_TRUE(Expect(
            "the installer dialog over Corvane",
            [&] { return (installer = InstallerWindow()).has_value(); },
            [&] { return PageLook() + " " + ReadFile(dir / "dialogs.txt"); }, 60s));
        Shot("06_installer.png", Union(CorvaneWindow(), installer), View::kPage);
    }

    // The installer unpacks the runtime bundle and closes; the program then
    // starts the gateway, finds it answering and tells the page so, once.
    void WaitForTheBundleAndTheGateway() {
        Step("the bundle unpacked");
        ASSERT_TRUE(Expect(
            "the bundle unpacked into the data folder and the installer closed",
            [&] {
                return fs::exists(data + "/plugin/node") &&
                       fs::exists(data + "/plugin/node_modules/kestrune/kestrune.mjs") &&
                       !InstallerWindow();
            },
            [&] {
                return PageLook() + " " + ReadFile(dir / "dialogs.txt") +
                       (InstallerWindow() ? " the installer is still open" : "");
            },
            90s));

        Step("JS_DeployEnvState(1)");
        ASSERT_TRUE(Expect(
            "the program to call JS_DeployEnvState(1) and the page to show success",
            [&] {
                return Page("return JSON.stringify(window.deployStates)") == "[1]" &&
                       Phase() == "success";
            },
            [&] {
                return Page("return JSON.stringify(window.deployStates)") + " " + PageLook() + " " +
                       ReadFile(dir / "dialogs.txt");
            },
            150s));
        ASSERT_EQ(Gateways().size(), 1u) << "gateways running";
    }

    // ---- Corvane's page

    std::string PageHook() const { return dir / "page.sock"; }

    // Runs script in the product page: its value, or "error: ..." / "no answer".
    std::string Page(const std::string& script) {
        const std::string answer = AskHook(PageHook(), script);
        if (answer.starts_with("ok\n")) {
            return answer.substr(3);
        }
        return answer.empty() ? "no answer" : "error: " + answer.substr(answer.find('\n') + 1);
    }

    // What the page shows: phase, step, language, heading and choices.
    std::string PageLook() {
        return Page(R"(
            const main = document.getElementById('main');
            const heading = main && main.querySelector('h1');
            return JSON.stringify({
              phase: document.documentElement.dataset.phase,
              step: document.documentElement.dataset.step,
              lang: document.documentElement.lang,
              heading: heading ? heading.textContent : null,
              choices: [...document.querySelectorAll('#main label.choice')].map((label) =>
                (label.querySelector('input').checked ? '*' : '') +
                label.querySelector('.choice-name').textContent),
              badges: [...document.querySelectorAll('#main .badge')].map((b) => b.textContent),
            });)");
    }
    std::string Phase() { return Page("return document.documentElement.dataset.phase || ''"); }
    std::string StepShown() { return Page("return document.documentElement.dataset.step || ''"); }

    // Clicks the choice whose name the user reads as `name`.
    std::string ClickChoice(const std::string& name) {
        return Page("const wanted = " + JsonQuoted(name) + R"(;
            const labels = [...document.querySelectorAll('#main label.choice')];
            const label = labels.find((l) => l.querySelector('.choice-name').textContent.trim() === wanted);
            if (!label) return 'no choice named ' + wanted;
            label.click();
            return label.querySelector('input').checked ? 'checked' : 'not checked';)");
    }
    // Clicks the page's main button (Next, Deploy, Open chat).
    std::string ClickPrimary() {
        return Page(R"(
            const button = document.querySelector('#main .btn-primary');
            if (!button) return 'no main button';
            if (button.disabled) return 'disabled';
            button.click();
            return button.textContent.trim();)");
    }
    // Types into the focused text field as a keyboard would, one character
    // at a time, each an input event.
    std::string Type(const std::string& text) {
        return Page("const text = " + JsonQuoted(text) + R"(;
            const field = document.activeElement;
            if (!field || field.tagName !== 'INPUT') return 'no field has the focus';
            for (const character of text) {
              field.value += character;
              field.dispatchEvent(new InputEvent('input', { bubbles: true, data: character, inputType: 'insertText' }));
            }
            return field.name;)");
    }

    ::testing::AssertionResult PageShows(const std::string& what,
                                         const std::function<bool(const Json::Value&)>& done,
                                         std::chrono::milliseconds bound = 30s) {
        std::string look;
        return Expect(
            what,
            [&] {
                look = PageLook();
                const Json::Value parsed = ParseJson(look);
                return parsed.isObject() && done(parsed);
            },
            [&] { return look; }, bound);
    }
    static bool IsStep(const Json::Value& look, const char* step) {
        return TextMember(look, "phase") == "steps" && TextMember(look, "step") == step;
    }

    // ---- Parlette

    std::string ChatHook() const { return dir / "chat.sock"; }
    Json::Value ChatState() {
        const std::string answer = AskHook(ChatHook(), "state", 5s);
        return answer.starts_with("ok\n") ? ParseJson(answer.substr(3))
                                          : Json::Value(Json::objectValue);
    }
    std::string Chat(const std::string& script) {
        const std::string answer = AskHook(ChatHook(), "eval\n" + script);
        return answer.starts_with("ok\n") ? answer.substr(3) : answer;
    }
    std::string ChatLook() {
        return JsonText(ChatState()) + " " +
               Chat(
                   "JSON.stringify([document.title, ...[...document.querySelectorAll('.msg')]"
                   ".map((m) => m.className + ': ' + m.innerText)])");
    }
    std::string GatewayLog() const { return ReadFile(data + "/plugin/kestrune.dat"); }
    // Page loads the gateway served: its log lines of "GET / 200" (a load is
    // the code's exchange, a 303, and then the page itself).
    static int PageLoads(const std::string& log) {
        int count = 0;
        for (auto at = log.find(" GET / 200 "); at != std::string::npos;
             at = log.find(" GET / 200 ", at + 1)) {
            ++count;
        }
        return count;
    }

    // ---- pictures

    // Waits until a web view has drawn the frames after its last change: two
    // animation frames have run. A view painted slowly (a busy machine, a
    // software renderer) shows them late, and a picture taken before them
    // would show an older state.
    enum class View { kPage, kChat };
    void WaitForFrames(View view) {
        if (view == View::kPage) {
            Page(
                "await new Promise((done) => requestAnimationFrame(() => "
                "requestAnimationFrame(done))); return 1");
            return;
        }
        Chat(
            "window.e2eFrames = 0; requestAnimationFrame(() => requestAnimationFrame(() => { "
            "window.e2eFrames = 2; })); 0");
        WaitFor([&] { return Chat("window.e2eFrames") == "2"; }, 10s);
    }

    // A picture of the screen where `window` is, once `view` has drawn, when
    // pictures are asked for.
    void Shot(const std::string& name, const std::optional<XWindowInfo>& window, View view) {
        // The pictures are the same on both desktops.
        if (ShotsFolder().empty() || !window || WithKeyring() || !pictures_) {
            return;
        }
        MovePointerAway();
        WaitForFrames(view);
        std::this_thread::sleep_for(300ms);  // the window shows the frame
        fs::create_directories(ShotsFolder());
        const auto code = platform::WaitProcess(
            platform::StartProcess(
                DIST_DIR "/../tools/screengrab",
                {ShotsFolder() + "/" + name, std::to_string(window->x), std::to_string(window->y),
                 std::to_string(window->width), std::to_string(window->height)})
                .value_or(0),
            15000);
        EXPECT_EQ(code, 0) << name;
    }
    // The largest window the process shows.
    static std::optional<XWindowInfo> MainWindowOf(pid_t pid) {
        std::optional<XWindowInfo> found;
        for (const XWindowInfo& window : WindowsOf(pid)) {
            if (window.viewable &&
                (!found || window.width * window.height > found->width * found->height)) {
                found = window;
            }
        }
        return found;
    }
    // A window Corvane shows beside its main window: the installer dialog.
    std::optional<XWindowInfo> InstallerWindow() {
        const auto pids = Corvanes();
        const auto main = pids.size() == 1 ? MainWindowOf(pids.front()) : std::nullopt;
        if (!main) {
            return std::nullopt;
        }
        for (const XWindowInfo& window : WindowsOf(pids.front())) {
            if (window.viewable && window.id != main->id) {
                return window;
            }
        }
        return std::nullopt;
    }
    // The screen rectangle that holds both windows.
    static std::optional<XWindowInfo> Union(const std::optional<XWindowInfo>& a,
                                            const std::optional<XWindowInfo>& b) {
        if (!a || !b) {
            return a ? a : b;
        }
        XWindowInfo both = *a;
        both.x = std::min(a->x, b->x);
        both.y = std::min(a->y, b->y);
        both.width = std::max(a->x + a->width, b->x + b->width) - both.x;
        both.height = std::max(a->y + a->height, b->y + b->height) - both.y;
        return both;
    }
    std::optional<XWindowInfo> CorvaneWindow() {
        const auto pids = Corvanes();
        return pids.size() == 1 ? MainWindowOf(pids.front()) : std::nullopt;
    }

    TempDir dir;
    std::unique_ptr<KeyringSession> keyring_;
    std::string program;
    std::string data;
    std::map<std::string, std::unique_ptr<LoopbackPeer>> servers_;
    bool pictures_ = true;  // the walkthrough's pictures are of the newcomer's flow
    std::string step_;
    std::unique_ptr<::testing::ScopedTrace> trace_;
    Clock::time_point step_started_;
    Clock::time_point started_at_;
};

}  // namespace
}  // namespace lumbra::test
