#pragma once
// The update checker: one process-wide CUpdate that keeps Corvane current
// from the update server.
//
//  - Once per day of the month (the day of the last check is kept in the
//    registry store as UpdateDay) the main window starts a background check:
//    it refreshes the catalog cd.dat, fetches and loads a patch library when
//    the release manifest gives one a version newer than the registry value
//    "patch", and, with automatic updates on, posts kNewVersionMessage to
//    the main window when the release's setup program is newer than ours.
//    The check reads the release manifest once and takes all of these from
//    it.
//  - The menu asks HasNewVersion on demand.
//  - The update dialog downloads the setup program into the data folder;
//    once it has, the setup starts when Corvane ends.
//
// Versions come from the signed release manifest only (release_check.h);
// the unsigned version pages are not read. The setup program and the patch
// library count only when their detached signature verifies against
// UpdatePublicKey of the deployment settings (verified_download.h) and they
// match the release; neither is used at a version lower than what it
// replaces. The registry value "patch" is written only after the patch
// library is loaded, with the version the release gives it. The setup is
// checked again right before it starts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/deployment_settings.h"
#include "app/endpoints.h"
#include "app/settings_layout.h"
#include "platform/registry_store.h"
#include "provision/release_manifest.h"
#include "ui/messages.h"
#include "update/patch_library.h"
#include "update/release_check.h"
#include "update/update_dialog.h"

namespace lumbra::update {

// The setup program the update dialog downloads into the data folder.
inline constexpr char kSetupProgramName[] = "LumbraKestruneSetup.exe";
// Where the patch library and the catalog are kept in the data folder.
inline constexpr char kPatchLibraryName[] = "patch.dll";
inline constexpr const char* kCatalogName = app::kCatalogFileName;
// Posted to the main window: a newer version exists. wParam is
// kInstallAtOnce when the user chose automatic installation, else 0.
inline constexpr std::uint32_t kNewVersionMessage = ui::WM_USER + 8;
inline constexpr std::intptr_t kInstallAtOnce = 1;
// Written outside the programs; the daily check reports it and removes it.
inline constexpr char kSendInstallMessage[] = "SendInstallMessage";
// How long the end of the run waits for a check that still runs.
inline constexpr int kCheckExitWaitMs = 3000;

// What asking the update server for a newer version found.
struct NewVersionAnswer {
    enum class Outcome { Newer, Current, Failed };
    Outcome outcome = Outcome::Failed;
    // Only with Failed: what the user is told, in the user's language, with
    // the reason (no server, the server's status, a release that was not
    // accepted).
    std::string failure;
};

// The user's text for a release that could not be had.
std::string UpdateCheckFailureText(const provision::ManifestResult& release);

// Everything the checker takes from the process, so tests can give their own.
struct UpdateSources {
    std::string program_folder;
    std::string data_folder;
    std::string running_version;  // the full version text, "1.0.5.0"
    app::EndpointTable endpoints;
    app::DeploymentSettings deployment;
    platform::RegistryStore registry{""};
    std::function<int()> day_of_month;        // today's, local time
    std::function<bool()> automatic_updates;  // the setting, read when needed
    // With automatic updates: the new version downloads at once instead of
    // being offered first.
    std::function<bool()> automatic_install;
    // Called on the checking thread once a refresh replaced the catalog.
    std::function<void()> catalog_refreshed;
    // The system's package manager installed the program folder: a newer
    // version is only announced, and no setup program is ever started.
    bool package_managed = false;
};

// Registry value: the version the user went back from. The daily check does
// not offer that version again; asking for updates from the menu does, and
// forgets the value.
inline constexpr char kSkippedVersion[] = "SkippedVersion";

// The sources of this process: its context, settings and registry store.
UpdateSources SourcesOfThisProcess();

class CUpdate {
  public:
    explicit CUpdate(UpdateSources sources);
    // Stops a check that still runs and waits for it; starts the setup
    // program when it was asked for and has not started yet.
    virtual ~CUpdate();
    CUpdate(const CUpdate&) = delete;
    CUpdate& operator=(const CUpdate&) = delete;

    // Downloads the catalog over cd.dat, replaced only when it matches the
    // signed release manifest; otherwise the old catalog stays (logged).
    virtual void RefreshCatalog();

    // Records `window` and, unless today's check already ran, starts it.
    void StartDailyCheck(ui::WindowHandle window);
    // True while the daily check runs (does not wait).
    bool IsChecking();
    // True when the release manifest offers a setup program newer than ours.
    // Blocks for the requests; false on any failure. It is the user's own
    // request, so a version gone back from counts again.
    bool HasNewVersion();
    // The same, telling a server that gave no usable answer apart from one
    // that offers nothing newer.
    NewVersionAnswer CheckNewVersion();
    // The setup version the release offered at the last asking.
    std::string OfferedVersion() const;
    // What the releases of this checker are checked against.
    ReleaseTrust Trust() const;

    // The per-user Config.ini has [main] HasNewInstaller not 0 and the setup
    // program is in the data folder.
    bool HasDownloadedInstaller() const;
    // Asks whether to install the downloaded setup program now; true when
    // the user agreed and it started.
    bool OfferDownloadedInstaller();

    // Has the downloaded setup program start when the checker ends.
    void SetRunSetupOnExit() { run_setup_on_exit_ = true; }

    // The end of the run: asks a running check to stop and waits at most
    // `wait_ms` for it, then starts the setup program when asked to. False
    // when the check still runs.
    bool Finish(int wait_ms);

    std::string SetupProgramPath() const;
    const UpdateSources& sources() const { return sources_; }

  private:
    void DailyCheckWorker();
    void RunDailyCheck();
    void ReportInstallation();
    void RefreshCatalogFrom(const provision::ManifestResult& release);
    void RefreshPatchLibrary(const provision::ReleaseManifest& release);
    bool OffersNewerSetup(const provision::ManifestResult& release);
    void StartSetupOnce();

    UpdateSources sources_;
    std::atomic<ui::WindowHandle> window_{0};
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    bool run_setup_on_exit_ = false;
    bool setup_started_ = false;
    mutable std::mutex mutex_;
    std::string offered_version_;
    LoadedLibraries patches_;
};

// The checker of this process, made on first use from SourcesOfThisProcess
// (after start-up has built the context) and ended with the process.
CUpdate& Updater();

// What the main window and the menu ask of the process's checker.
bool IsChecking();
bool HasNewerVersion();
NewVersionAnswer CheckNewerVersion();
void StartDailyCheck(ui::WindowHandle main_window);
void RunSetupAtExit();
// The update dialog for the process's checker, owned by `owner`; true when
// it reports the setup program downloaded.
bool ShowUpdateDialog(ui::WindowHandle owner, bool at_once = false);

// The main window's answer to kNewVersionMessage (and to a newer version
// found from the menu): the update dialog; when it has downloaded the setup
// program, the program ends so that the setup can run. A program folder of
// the package manager only tells the user to update through it.
// With `at_once` the dialog starts the download without asking.
void OfferNewVersion(ui::WindowHandle main_window);
void OfferNewVersion(ui::WindowHandle main_window, CUpdate& checker, bool at_once = false);

}  // namespace lumbra::update
