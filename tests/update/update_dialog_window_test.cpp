// The update dialog against a loopback update server: the change log of the
// newer versions in the order of the server's array, the switch to the
// download (200 pixels shorter, scaled), the download with rounded
// percentages, cancel with the partial file removed, and the failure notice
// for a setup program that is missing, does not verify, is not the one of
// the release, or belongs to a release older than the running program.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/language_file.h"
#include "ui/dpi.h"
#include "update/verified_download.h"
#include "update_window_fixture.h"

namespace lumbra::update::test {
namespace {

// These paths are served by the loopback server; kSetupName is also the file name the download
// uses in the data folder.
constexpr char kChangeLog[] = "/kr/update/version.htm";
constexpr char kSetup[] = "/kr/update/LumbraKestruneSetup.exe";
constexpr char kSetupName[] = "LumbraKestruneSetup.exe";

// Calls `tick` from the loop every 20 ms until it returns false.
class Ticker {
  public:
    explicit Ticker(std::function<bool()> tick) : tick_(std::move(tick)) {
        // The timeout is added to the default main context, so `tick` only runs while something
        // pumps that loop.
        source_ = g_timeout_add(20, &Ticker::OnTick, this);
    }
    ~Ticker() {
        // `source_` becomes 0 once OnTick has returned false, because GLib has already removed the
        // source then; the tests reset the ticker right after Run, before the variables its
        // callback captures go out of scope.
        if (source_ != 0) {
            g_source_remove(source_);
        }
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

  private:
    static gboolean OnTick(gpointer self) {
        auto* ticker = static_cast<Ticker*>(self);
        if (ticker->tick_()) {
            return G_SOURCE_CONTINUE;
        }
        // Returning G_SOURCE_REMOVE makes GLib drop the source itself, so the id is cleared to
        // keep the destructor from removing it a second time.
        ticker->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    std::function<bool()> tick_;
    guint source_ = 0;
};

class UpdateDialogTest : public UpdateWindowTest {
  protected:
    // Points the offer at the context's change-log and setup endpoints, with the download going to
    // the data folder; `new_version` lets a test offer some other release.
    UpdateOffer Offer(const std::string& new_version = "1.0.7.0") {
        const app::AppContext& context = app::App();
        UpdateOffer offer;
        offer.change_log_url = context.endpoints.change_log;
        offer.setup_url = context.endpoints.setup_program;
        offer.setup_file = DataFile("LumbraKestruneSetup.exe");
        offer.running_version = kRunningVersion;
        offer.new_version = new_version;
        offer.release = Trust();
        offer.deployment = context.deployment;
        return offer;
    }

    // ShowUpdateDialog with a bound: a dialog still open after `limit_s`
    // seconds is closed and the test fails.
    bool Run(const UpdateOffer& offer, unsigned limit_s = 60) {
        // The watchdog repeats every `limit_s` seconds and posts WM_CLOSE each time it finds the
        // dialog. It is removed as soon as ShowUpdateDialog returns, so it never acts outside this
        // call.
        const guint watchdog = g_timeout_add_seconds(
            limit_s,
            [](gpointer) -> gboolean {
                if (const ui::WindowHandle dialog = ui::FindWindow("LumbraKestruneDlg")) {
                    ADD_FAILURE() << "the update dialog was still open";
                    ui::PostMessage(dialog, ui::WM_CLOSE, 1);
                }
                return G_SOURCE_CONTINUE;
            },
            nullptr);
        const bool downloaded = ShowUpdateDialog(0, offer);
        g_source_remove(watchdog);
        return downloaded;
    }

    // Returns "(missing)" for an absent control, so a missing control cannot pass for one with
    // empty text.
    static std::string TextOf(CUpdateDlg& dialog, const char* name) {
        ui::Control* control = dialog.FindControl(name);
        return control != nullptr ? control->GetText() : std::string("(missing)");
    }
    static bool Visible(CUpdateDlg& dialog, const char* name) {
        ui::Control* control = dialog.FindControl(name);
        return control != nullptr && control->IsVisible();
    }
    // Returns -1 when the window is gone or has no progress bar, which is lower than any real
    // percentage.
    static int Progress(ui::WindowHandle handle) {
        ui::Window* window = ui::WindowFromHandle(handle);
        auto* bar = window != nullptr ? window->FindControlAs<ui::Progress>("progress") : nullptr;
        return bar != nullptr ? bar->GetValue() : -1;
    }

    // Checks the setup and every companion file: the .upd and .part forms, its signature, and the
    // release record with its signature, each also in .upd form.
    void ExpectNoSetupLeft() {
        for (const char* name :
             {"", ".upd", ".part", ".sig", ".sig.upd", ".release.json", ".release.json.upd",
              ".release.json.sig", ".release.json.sig.upd"}) {
            EXPECT_FALSE(fs::exists(DataFile(kSetupName + std::string(name)))) << name;
        }
    }
};

TEST_F(UpdateDialogTest, ShowsTheNewerEntriesOfTheChangeLogInArrayOrder) {
    Publish(kChangeLog, R"([
        {"version":"1.0.7.0","date":"2025-07-01","content":["Faster start","Fewer questions"]},
        {"version":"1.0.5.0","date":"2025-05-01","content":["The running one"]},
        {"version":"1.0.6.0","date":"2025-06-01","content":["Arabic layout fixed"]}])");
    std::string content, description, title, new_version;
    on_dialog = [&](CUpdateDlg& dialog) {
        content = TextOf(dialog, "Content");
        description = TextOf(dialog, "Description");
        title = TextOf(dialog, "Title");
        new_version = TextOf(dialog, "newVersion");
        EXPECT_TRUE(Visible(dialog, "btnUpdate"));
        EXPECT_FALSE(Visible(dialog, "layDownload"));
        dialog.FindControlAs<ui::Button>("btnLaterReminder")->Click();
    };
    // Run returns false because "Later" downloads nothing.
    EXPECT_FALSE(Run(Offer()));
    EXPECT_EQ(content,
              "- 1.0.7.0 (2025-07-01)\r\nFaster start\r\nFewer questions\r\n\r\n"
              "- 1.0.6.0 (2025-06-01)\r\nArabic layout fixed");
    EXPECT_EQ(description, "You are using version 1.0.5.0.");
    EXPECT_EQ(new_version, "Version 1.0.7.0 is available");
    EXPECT_EQ(title, app::GetText("ProductName", "UI"));
    // "Later" downloads nothing.
    EXPECT_EQ(server.CountOf(std::string("GET ") + kSetup), 0);
    ExpectNoSetupLeft();
}

TEST_F(UpdateDialogTest, ChangeLogIsEmptyWithoutANewerEntry) {
    // Three cases: a log with only the running version, a page that is not JSON, and no page at
    // all (the null entry). Each must show empty content, and the "(not shown)" start value
    // catches a dialog that never appeared.
    const char* pages[] = {R"([{"version":"1.0.5.0","date":"d","content":["same"]}])",
                           "<html>Not found</html>", nullptr};
    for (const char* page : pages) {
        if (page != nullptr) {
            Publish(kChangeLog, page);
        } else {
            fs::remove(dir / ("release" + std::string(kChangeLog)));
        }
        std::string content = "(not shown)";
        on_dialog = [&](CUpdateDlg& dialog) {
            content = TextOf(dialog, "Content");
            dialog.FindControlAs<ui::Button>("btnClose")->Click();
        };
        EXPECT_FALSE(Run(Offer()));
        EXPECT_EQ(content, "") << (page != nullptr ? page : "(no page)");
    }
}

TEST_F(UpdateDialogTest, DownloadShrinksTheWindowAndReportsAVerifiedSetup) {
    Publish(kSetup, SetupScript(), key);
    PublishRelease(1, {{kSetupName, kSetup, "1.0.7.0"}});
    // The pace slows the download enough for the ticker to see progress above 0.
    server.SetPace(3);
    int height_before = 0;
    int width_before = 0;
    int height_after = 0;
    int width_after = 0;
    int progress_seen = 0;
    bool switched = false;
    std::unique_ptr<Ticker> ticker;
    on_dialog = [&](CUpdateDlg& dialog) {
        std::tie(width_before, height_before) = dialog.GetWindowSize();
        dialog.FindControlAs<ui::Button>("btnUpdate")->Click();
        // This is checked right after the click, so the layout must switch during the click
        // itself, before any download progress.
        switched = !Visible(dialog, "layName") && !Visible(dialog, "layContent") &&
                   !Visible(dialog, "btnUpdate") && !Visible(dialog, "btnLaterReminder") &&
                   Visible(dialog, "layDownload") && Visible(dialog, "btnCancle");
        // The ticker keeps the handle instead of the dialog pointer and looks the window up on
        // every tick, stopping once it is gone; the last size recorded is that of the download
        // layout.
        ticker = std::make_unique<Ticker>([&, handle = dialog.handle()] {
            ui::Window* window = ui::WindowFromHandle(handle);
            if (window == nullptr) {
                return false;
            }
            std::tie(width_after, height_after) = window->GetWindowSize();
            progress_seen = std::max(progress_seen, Progress(handle));
            return true;
        });
    };
    EXPECT_TRUE(Run(Offer()));
    ticker.reset();
    EXPECT_TRUE(switched);
    EXPECT_EQ(height_after, height_before - ui::ScaleValue(kDownloadShrinkPixels));
    EXPECT_EQ(width_after, width_before);
    EXPECT_GT(progress_seen, 0);
    // After the download, the kept setup must verify against the same public key the release used.
    EXPECT_TRUE(VerifyKeptFile(DataFile("LumbraKestruneSetup.exe"), key.PublicKeyBase64()));
    // The release it was checked against stays beside it.
    EXPECT_EQ(ReadFile(DataFile("LumbraKestruneSetup.exe.release.json")),
              ReadFile(dir / "release/kr/update/release.json"));
    EXPECT_FALSE(fs::exists(DataFile("LumbraKestruneSetup.exe.part")));
    EXPECT_TRUE(messages.empty());
}

TEST_F(UpdateDialogTest, CancelRemovesThePartialFileWithoutAMessage) {
    Publish(kSetup, SetupScript(), key);
    PublishRelease(1, {{kSetupName, kSetup, "1.0.7.0"}});
    // A slower pace than the download test, so the cancel is sure to land mid-download.
    server.SetPace(50);
    std::unique_ptr<Ticker> ticker;
    bool partial_seen = false;
    std::chrono::steady_clock::time_point cancelled;
    on_dialog = [&](CUpdateDlg& dialog) {
        dialog.FindControlAs<ui::Button>("btnUpdate")->Click();
        ticker = std::make_unique<Ticker>([&, handle = dialog.handle()] {
            ui::Window* window = ui::WindowFromHandle(handle);
            if (window == nullptr) {
                return false;
            }
            // Cancels only once progress is at least 1 and the .part file exists, so cancelling
            // must remove a partial file that is really on disk.
            if (Progress(handle) >= 1 && fs::exists(DataFile("LumbraKestruneSetup.exe.part"))) {
                partial_seen = true;
                cancelled = std::chrono::steady_clock::now();
                window->FindControlAs<ui::Button>("btnCancle")->Click();
                // Returning false stops the ticker, so btnCancle is clicked exactly once.
                return false;
            }
            return true;
        });
    };
    EXPECT_FALSE(Run(Offer()));
    ticker.reset();
    ASSERT_TRUE(partial_seen);
    // Run has to return within 5 s of the cancel click.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
    ExpectNoSetupLeft();
    EXPECT_TRUE(messages.empty());
}

TEST_F(UpdateDialogTest, SetupThatIsMissingOrDoesNotVerifyIsAFailedDownload) {
    const std::string setup = SetupScript();
    std::string changed = setup;
    // Flips the lowest bit of byte 100, so the signature made over the original bytes no longer
    // matches.
    changed[100] ^= 0x01;
    // The setup of the release, and a genuinely signed one of an older
    // release.
    const std::string released = dir / "released.exe";
    // Every release manifest built by `release` describes the setup through released.exe, which
    // holds the unchanged bytes.
    lumbra::test::WriteFile(released, setup);
    // A different setup, properly signed with the fixture key, but not the one the manifest lists.
    const std::string older = setup + "# older\n";
    const auto release = [&](std::uint64_t serial, const std::string& version,
                             const lumbra::test::SigningKey& signer) {
        lumbra::test::ManifestWriter manifest(serial);
        manifest.AddFile(kSetupName, released, version);
        manifest.WriteTo(dir / "release/kr/update", signer);
    };
    // A fresh key differs from the fixture key, so anything it signs must fail verification.
    const lumbra::test::SigningKey other = lumbra::test::SigningKey::Fresh();
    const struct {
        const char* name;
        std::optional<std::string> bytes;      // the setup published; none: missing
        std::optional<std::string> signature;  // its signature file; none: missing
        std::function<void()> publish_release;
        bool fetched;  // whether the setup itself is asked for
    } cases[] = {
        // Without its signature the setup is not asked for at all.
        {"not published", std::nullopt, std::nullopt, [&] { release(1, "1.0.7.0", key); }, false},
        {"one byte changed", changed, key.Sign(setup), [&] { release(1, "1.0.7.0", key); }, true},
        {"signed with another key", setup, other.Sign(setup), [&] { release(1, "1.0.7.0", key); },
         true},
        {"without a signature", setup, std::nullopt, [&] { release(1, "1.0.7.0", key); }, false},
        {"with a malformed signature", setup, key.Sign(setup).substr(1),
         [&] { release(1, "1.0.7.0", key); }, true},
        {"an older signed setup in place of the released one", older, key.Sign(older),
         [&] { release(1, "1.0.7.0", key); }, true},
        {"the setup of an older release", setup, key.Sign(setup),
         [&] { release(1, "1.0.4.0", key); }, false},
        {"without a release", setup, key.Sign(setup), [] {}, false},
        {"a release signed with another key", setup, key.Sign(setup),
         [&] { release(1, "1.0.7.0", other); }, false},
        {"a release older than one seen", setup, key.Sign(setup),
         [&] {
             release(1, "1.0.7.0", key);
             // Recording serial 2 makes the serial-1 manifest older than one already seen.
             RecordSerial(2);
         },
         false},
    };
    const std::string published = dir / ("release" + std::string(kSetup));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // Resets the recorded serial to 1 on every pass, so the rollback case does not carry over
        // into the cases after it.
        RecordSerial(1);
        // Removes the setup, the release manifest, and both of their signatures left by the
        // previous case.
        for (const char* file : {"", ".sig"}) {
            fs::remove(published + file);
            fs::remove(dir / ("release/kr/update/release.json" + std::string(file)));
        }
        if (c.bytes) {
            lumbra::test::WriteFile(published, *c.bytes);
        }
        if (c.signature) {
            lumbra::test::WriteFile(published + ".sig", *c.signature);
        }
        c.publish_release();
        // The server's request count builds up across the cases, so only the change during this
        // case is compared.
        const int fetched_before = server.CountOf(std::string("GET ") + kSetup);
        on_dialog = [](CUpdateDlg& dialog) {
            dialog.FindControlAs<ui::Button>("btnUpdate")->Click();
        };
        EXPECT_FALSE(Run(Offer()));
        // Every failing case must show exactly one DownloadErr notice, and nothing else.
        EXPECT_EQ(messages, std::vector<std::string>{app::GetText("DownloadErr", "Message")});
        ExpectNoSetupLeft();
        EXPECT_EQ(server.CountOf(std::string("GET ") + kSetup) - fetched_before, c.fetched ? 1 : 0);
    }
}

TEST_F(UpdateDialogTest, PercentagesAreRoundedAndStopAfterCancel) {
    const struct {
        std::uint32_t done;
        std::uint32_t total;
        unsigned percent;
    } cases[] = {
        {99, 200, 50},  // 49.5 % shows 50
        {1, 200, 1},
        {1, 3, 33},
        {2, 3, 67},
        {0, 1000, 0},
        {200, 200, 100},
        {0, 0, 0},
        {4294967295u, 4294967295u, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundedPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    }

    // The recording window keeps the messages posted to it, so it stands in for the dialog
    // receiving progress.
    lumbra::test::RecordingWindow window("UpdateProgressWnd", "dlg_message.xml");
    ASSERT_TRUE(window.Create(0, "", 0));
    UpdateDownload download(window.handle());
    // A return of 0 lets the transfer go on; the progress message is posted, not sent, so the loop
    // must be pumped before it shows up with wparam 50 for 99/200.
    EXPECT_EQ(download.OnProgress(0, 0, 99, 200, 0), 0);
    ASSERT_TRUE(PumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages[0].id, kMsgUpdateProgress);
    EXPECT_EQ(window.messages[0].wparam, 50);

    // After Cancel, OnProgress returns 1 and posts nothing; pumping for 50 ms confirms that no
    // second message arrives.
    download.Cancel();
    EXPECT_EQ(download.OnProgress(0, 0, 150, 200, 0), 1);
    Pump(50);
    EXPECT_EQ(window.messages.size(), 1u);
}

}  // namespace
}  // namespace lumbra::update::test
