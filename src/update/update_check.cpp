/*
 * Runs the update checks of one process-wide CUpdate. The daily check runs on its own thread and
 * reads the signed release once. From that release it refreshes the catalog, consumes an install
 * report request, loads a newer patch library and, with automatic updates on, posts
 * kNewVersionMessage to the recorded window. The menu's on-demand checks run on the caller's
 * thread and share offered_version_ with the worker under mutex_. Each transfer of the daily check
 * gets stop_, so the destructor and Finish can end it quickly. StartSetupOnce then starts the
 * downloaded setup at most once, and only after SetRunSetupOnExit.
 */
#include "update/update_check.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/settings_layout.h"
#include "app/startup.h"
#include "config/model_config.h"
#include "config/server_config_fetch.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "provision/catalog_trust.h"
#include "provision/file_downloader.h"
#include "provision/release_manifest.h"
#include "provision/verified_artefact.h"
#include "ui/window_registry.h"
#include "update/install_form.h"
#include "update/setup_launch.h"
#include "update/verified_download.h"
#include "update/version_compare.h"

namespace lumbra::update {
namespace {

// Finish sleeps this long between looks at running_; a 3000 ms wait makes at most about 150 looks.
constexpr auto kFinishPoll = std::chrono::milliseconds(20);

// The daily check's downloads report to nobody; their only use of the
// callback is to stop when the program ends.
class StopOnRequest final : public provision::IDownLoadCallBack {
  public:
    // Holds a reference to the checker's stop_, so the flag must outlive the object; each one here
    // is a local inside a CUpdate method.
    explicit StopOnRequest(const std::atomic<bool>& stop) : stop_(stop) {}
    int OnStatus(int, provision::DownloadUser) override { return 0; }
    int OnStart(const std::string&, std::uint32_t, provision::DownloadUser) override { return 0; }
    int OnProgress(int, int, std::uint32_t, std::uint32_t, provision::DownloadUser) override {
        // A nonzero return asks the transfer to end; the flag is read at each progress report.
        return stop_ ? 1 : 0;
    }
    int OnFinish(provision::DownloadUser) override { return 0; }

  private:
    const std::atomic<bool>& stop_;
};

// Day of the month, 1 to 31, in local time; localtime_r fills a local struct, so the worker and
// the UI thread can both call it.
int TodaysDayOfMonth() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

// The setup replaces the installation it was started from (when that is
// one it made) instead of installing a second copy somewhere else.
std::vector<std::string> SetupArguments(const UpdateSources& sources) {
    return {"--replace", sources.program_folder};
}

}  // namespace

// Copies what the checker needs from the application context once; the settings are wrapped in
// lambdas so each call reads the current value under the model store's lock, not the value at
// construction.
UpdateSources SourcesOfThisProcess() {
    const app::AppContext& context = app::App();
    UpdateSources sources;
    sources.program_folder = context.program_folder;
    sources.data_folder = context.data_folder;
    sources.running_version = context.GetVersionText(false);
    sources.endpoints = context.endpoints;
    sources.deployment = context.deployment;
    sources.registry = platform::RegistryStore::ForCurrentUser();
    sources.day_of_month = &TodaysDayOfMonth;
    // A package install turns off every setup start and replaces the update dialog with a message.
    sources.package_managed = IsPackageInstall(context.program_folder);
    sources.automatic_install = [] {
        return config::ModelConfig().Locked(
            [](const config::ModelStore& store) { return store.auto_install; });
    };
    sources.automatic_updates = [] {
        return config::ModelConfig().Locked(
            [](const config::ModelStore& store) { return store.auto_update; });
    };
    // What the page offers and where a deployment sends the keys follow the
    // new catalog at once, not at the next start.
    sources.catalog_refreshed = [] {
        config::CModelConfig& store = config::ModelConfig();
        // Only a store that has already loaded its settings is brought up to the new catalog.
        if (store.Locked([](const config::ModelStore& data) { return data.loaded; })) {
            config::MakeCatalogReady(app::App(), store);
        }
    };
    return sources;
}

CUpdate::CUpdate(UpdateSources sources) : sources_(std::move(sources)) {}

// stop_ is set before the join so the transfers of a running check end early; the setup starts
// only after the worker is gone.
CUpdate::~CUpdate() {
    stop_ = true;
    if (worker_.joinable()) {
        // Every transfer of the check looks at the stop flag, so it ends soon.
        worker_.join();
    }
    StartSetupOnce();
}

// Empty when there is no data folder; StartSetupOnce and OfferDownloadedInstaller check for the
// empty path before using it.
std::string CUpdate::SetupProgramPath() const {
    return sources_.data_folder.empty() ? std::string()
                                        : sources_.data_folder + "/" + kSetupProgramName;
}

// The day is written before the worker starts, so a check that fails or is stopped is not tried
// again that day. Only the low 16 bits of the stored number are compared with today: a stored 12
// and a today of 12 returns at once.
void CUpdate::StartDailyCheck(ui::WindowHandle window) {
    const std::uint32_t last_day =
        sources_.registry.ReadNumber(app::registry::kProductKey, app::registry::kUpdateDay)
            .value_or(0);
    window_ = window;
    const int today = sources_.day_of_month ? sources_.day_of_month() : TodaysDayOfMonth();
    if (static_cast<std::uint32_t>(today) == (last_day & 0xFFFF) || IsChecking()) {
        return;
    }
    sources_.registry.WriteNumber(app::registry::kProductKey, app::registry::kUpdateDay,
                                  static_cast<std::uint32_t>(today));
    // stop_ is cleared because an earlier Finish may have set it. running_ is set before the
    // thread exists so that IsChecking cannot join the new thread early. Assigning to a joinable
    // std::thread would terminate, but IsChecking above has already joined any ended worker, and
    // the method returned if one still runs.
    stop_ = false;
    running_ = true;
    worker_ = std::thread(&CUpdate::DailyCheckWorker, this);
}

// Joins only a worker that has already cleared running_, so the join returns at once and worker_
// can be assigned again; a running worker is left alone and reported as checking.
bool CUpdate::IsChecking() {
    if (worker_.joinable() && !running_) {
        worker_.join();
    }
    return worker_.joinable();
}

// Catches everything because an exception leaving the thread would call std::terminate, and clears
// running_ last so IsChecking and Finish see the end only after the check is done.
void CUpdate::DailyCheckWorker() {
    try {
        RunDailyCheck();
    } catch (const std::exception& error) {
        app::LogLine("The update check ended by an exception: %s", error.what());
    } catch (...) {
        app::LogLine("The update check ended by an exception");
    }
    running_ = false;
}

// With stop_ already set no request is made, and RefreshCatalogFrom returns at once; the order is
// catalog, install report, patch library, then the version offer.
void CUpdate::RunDailyCheck() {
    // One reading of the release serves the catalog, the patch library and
    // the new version alike.
    const provision::ManifestResult release =
        stop_ ? provision::ManifestResult(provision::ManifestFailure::Unavailable)
              : FetchRelease(Trust(), &stop_);
    // Runs even when the fetch failed, so the reason gets logged; ReportInstallation does not
    // depend on the release.
    RefreshCatalogFrom(release);
    ReportInstallation();
    if (release) {
        RefreshPatchLibrary(*release);
    }
    // An unset automatic_updates function counts as off.
    if (stop_ || !sources_.automatic_updates || !sources_.automatic_updates()) {
        return;
    }
    // OffersNewerSetup also records the offered version that the main window later shows.
    if (!OffersNewerSetup(release) || stop_) {
        return;
    }
    const std::string skipped =
        sources_.registry.ReadText(app::registry::kProductKey, kSkippedVersion).value_or("");
    if (!skipped.empty() && CompareVersions(OfferedVersion(), skipped) == 0) {
        app::LogLine("Version %s is not offered again: the user went back from it",
                     skipped.c_str());
        return;
    }
    const bool at_once = sources_.automatic_install && sources_.automatic_install();
    // Posted rather than called, because this runs on the worker thread, not on the window's.
    ui::PostMessage(window_, kNewVersionMessage, at_once ? kInstallAtOnce : 0);
}

ReleaseTrust CUpdate::Trust() const {
    return ReleaseTrust{sources_.deployment.update_server, sources_.deployment.update_public_key,
                        sources_.registry};
}

// Blocks the caller for the release fetch and the download; does nothing without a data folder or
// once stop_ is set.
void CUpdate::RefreshCatalog() {
    if (sources_.data_folder.empty() || stop_) {
        return;
    }
    RefreshCatalogFrom(FetchRelease(Trust(), &stop_));
}

void CUpdate::RefreshCatalogFrom(const provision::ManifestResult& release) {
    if (sources_.data_folder.empty() || stop_) {
        return;
    }
    // The catalog decides where the user's key goes: it replaces cd.dat only
    // when it matches the signed release manifest.
    if (!release) {
        app::LogLine("The catalog was not refreshed: %s",
                     provision::ManifestFailureText(release.failure()));
        return;
    }
    StopOnRequest stop(stop_);
    const std::string target = sources_.data_folder + "/" + kCatalogName;
    const bool replaced = provision::DownloadVerifiedArtefact(
        *release, provision::artefact::kCatalog, sources_.endpoints.catalog, sources_.data_folder,
        target, &stop);
    // Every later load checks the catalog against this manifest again, so it
    // is kept whenever the file on disk is the one it lists.
    if ((replaced || provision::CheckArtefactFile(*release, provision::artefact::kCatalog,
                                                  target) == provision::ArtefactCheck::Matches) &&
        !provision::KeepCatalogManifest(*release, sources_.data_folder)) {
        app::LogLine(
            "The catalog's release manifest could not be kept; the program's own "
            "catalog is used until the next refresh");
    }
    // The callback runs on the thread doing the refresh, the worker in the daily check, and only
    // when the file was replaced.
    if (replaced && sources_.catalog_refreshed) {
        sources_.catalog_refreshed();
    }
}

// Either a text or a number value triggers it; the optionals test presence, so a stored number 0
// counts too. Deleting the value makes the report happen once.
void CUpdate::ReportInstallation() {
    platform::RegistryStore& registry = sources_.registry;
    const char* key = app::registry::kProductKey;
    if (registry.ReadText(key, kSendInstallMessage) ||
        registry.ReadNumber(key, kSendInstallMessage)) {
        // The install statistics are not kept by this product; the request is
        // noted and consumed so that it is not reported again.
        app::LogLine("Installation reported");
        registry.DeleteValue(key, kSendInstallMessage);
    }
}

// Skips when the release gives no version for the library or one not newer than the registry's:
// release 1.2 against a loaded 1.2 returns.
void CUpdate::RefreshPatchLibrary(const provision::ReleaseManifest& release) {
    if (stop_ || sources_.data_folder.empty()) {
        return;
    }
    const std::string_view patch = provision::artefact::kPatchLibrary;
    const std::string version = ReleasedVersion(release, patch);
    const std::string loaded =
        sources_.registry.ReadText(app::registry::kProductKey, app::registry::kPatch).value_or("");
    if (version.empty() || CompareVersions(version, loaded) <= 0) {
        return;
    }
    const std::string target = sources_.data_folder + "/" + kPatchLibraryName;
    StopOnRequest stop(stop_);
    if (DownloadVerifiedFile(sources_.endpoints.patch_library, target,
                             sources_.deployment.update_public_key, &stop, 0) != provision::S_OK) {
        return;  // the registry keeps the old version, so the next check tries again
    }
    // The loaded version is the floor, so a signed but older library is deleted instead of loaded.
    if (!IsReleasedArtefact(release, patch, target, loaded)) {
        RemoveDownload(target);
        return;
    }
    // Recorded only once loaded: a library that does not load is tried
    // again at the next check.
    if (patches_.Load(target)) {
        sources_.registry.WriteText(app::registry::kProductKey, app::registry::kPatch, version);
    }
}

// Forgetting the skipped version first means later daily checks may offer that version again.
bool CUpdate::HasNewVersion() {
    sources_.registry.DeleteValue(app::registry::kProductKey, kSkippedVersion);
    return OffersNewerSetup(FetchRelease(Trust()));
}

NewVersionAnswer CUpdate::CheckNewVersion() {
    const provision::ManifestResult release = FetchRelease(Trust());
    if (!release) {
        // Called on failure only to clear offered_version_, so no earlier version is shown.
        OffersNewerSetup(release);
        return {NewVersionAnswer::Outcome::Failed, UpdateCheckFailureText(release)};
    }
    return {OffersNewerSetup(release) ? NewVersionAnswer::Outcome::Newer
                                      : NewVersionAnswer::Outcome::Current,
            {}};
}

// Picks the text by failure: no trusted key; a nonzero status, formatted into its own text; else
// the detail, or "-" when it is empty. Any other failure is reported as not verified.
std::string UpdateCheckFailureText(const provision::ManifestResult& release) {
    using provision::ManifestFailure;
    switch (release.failure()) {
        case ManifestFailure::NoTrustedKey:
            return app::GetText("NoReleaseKey", "Message");
        case ManifestFailure::Unavailable:
            if (release.status() != 0) {
                return app::FormatText(app::GetText("UpdateCheckStatus", "Message"),
                                       std::to_string(release.status()));
            }
            return app::FormatText(app::GetText("UpdateCheckUnreachable", "Message"),
                                   release.detail().empty() ? "-" : release.detail());
        default:
            return app::GetText("UpdateCheckNotVerified", "Message");
    }
}

// Stores the version even when it is empty or not newer, so OfferedVersion reflects the last
// asking; only a comparison result of exactly 1 counts as newer.
bool CUpdate::OffersNewerSetup(const provision::ManifestResult& release) {
    const std::string version =
        release ? ReleasedVersion(*release, provision::artefact::kSetupProgram) : std::string();
    {
        const std::lock_guard lock(mutex_);
        offered_version_ = version;
    }
    return !version.empty() && CompareVersions(version, sources_.running_version) == 1;
}

std::string CUpdate::OfferedVersion() const {
    const std::lock_guard lock(mutex_);
    return offered_version_;
}

// A package install never reports a downloaded installer.
bool CUpdate::HasDownloadedInstaller() const {
    if (sources_.data_folder.empty() || sources_.package_managed) {
        return false;
    }
    const app::IntSetting& setting = app::settings::kHasNewInstaller;
    const std::string config = sources_.data_folder + "/" + app::kConfigIniName;
    return platform::ini::ReadInt(config, setting.section, setting.key, setting.fallback) != 0 &&
           platform::PathExists(SetupProgramPath());
}

// Asks with a yes/no box owned by the recorded window; StartSetupProgram checks the file again and
// deletes one that fails.
bool CUpdate::OfferDownloadedInstaller() {
    const std::string setup = SetupProgramPath();
    if (setup.empty() || !platform::PathExists(setup)) {
        return false;
    }
    if (app::ShowMessageByKey("HasUpdate", window_, app::MB_YESNO) != app::IDYES) {
        return false;
    }
    return StartSetupProgram(setup, Trust(), sources_.running_version, SetupArguments(sources_));
}

// Polls instead of joining so a stuck transfer cannot hold the end of the program past wait_ms.
// The setup starts even when the check still runs.
bool CUpdate::Finish(int wait_ms) {
    stop_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (worker_.joinable() && running_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kFinishPoll);
    }
    const bool ended = !IsChecking();
    StartSetupOnce();
    return ended;
}

// setup_started_ makes the destructor's call after Finish do nothing; it is set before the start,
// so a failed start is not retried.
void CUpdate::StartSetupOnce() {
    if (!run_setup_on_exit_ || setup_started_ || sources_.package_managed) {
        return;
    }
    setup_started_ = true;
    const std::string setup = SetupProgramPath();
    if (!setup.empty()) {
        StartSetupProgram(setup, Trust(), sources_.running_version, SetupArguments(sources_));
    }
}

// A function-local static: made once on first call, even from several threads, and destroyed at
// exit, when its destructor stops the check and may start the setup.
CUpdate& Updater() {
    static CUpdate updater(SourcesOfThisProcess());
    return updater;
}

bool IsChecking() {
    return Updater().IsChecking();
}

bool HasNewerVersion() {
    return Updater().HasNewVersion();
}

NewVersionAnswer CheckNewerVersion() {
    return Updater().CheckNewVersion();
}

void StartDailyCheck(ui::WindowHandle main_window) {
    CUpdate& updater = Updater();
    if (!updater.IsChecking()) {
        updater.StartDailyCheck(main_window);
    }
}

void RunSetupAtExit() {
    Updater().SetRunSetupOnExit();
}

// new_version is whatever the last asking stored; it is empty if none succeeded.
bool ShowUpdateDialog(ui::WindowHandle owner, bool at_once) {
    const CUpdate& updater = Updater();
    const UpdateSources& sources = updater.sources();
    UpdateOffer offer;
    offer.change_log_url = sources.endpoints.change_log;
    offer.setup_url = sources.endpoints.setup_program;
    offer.setup_file = updater.SetupProgramPath();
    offer.running_version = sources.running_version;
    offer.new_version = updater.OfferedVersion();
    offer.release = updater.Trust();
    offer.deployment = sources.deployment;
    offer.download_at_once = at_once;
    return ShowUpdateDialog(owner, offer);
}

void OfferNewVersion(ui::WindowHandle main_window) {
    OfferNewVersion(main_window, Updater());
}

// The dialog and the path check use the process's checker from Updater(); `checker` gives only the
// package flag and the offered version.
void OfferNewVersion(ui::WindowHandle main_window, CUpdate& checker, bool at_once) {
    if (checker.sources().package_managed) {
        app::ShowMessage(
            main_window,
            app::FormatText(app::GetText("PackageUpdate", "Message"), checker.OfferedVersion()),
            app::GetText("Title", "Message"), app::MB_ICONINFORMATION, false);
        return;
    }
    if (ShowUpdateDialog(main_window, at_once) &&
        platform::PathExists(Updater().SetupProgramPath())) {
        // The setup is only marked to run; closing the main window lets the program end, where the
        // checker's destructor starts it.
        RunSetupAtExit();
        ui::PostMessage(main_window, ui::WM_CLOSE);
    }
}

}  // namespace lumbra::update
