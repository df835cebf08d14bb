/*
 * Drives Corvane's backup and restore: it asks for a passphrase and a folder or file, runs the
 * backup library's writer, reader and restorer under a wait cursor, logs the outcome and tells the
 * user in their language. Backing up writes the active profile into a timestamped file, with its
 * secrets only when a passphrase was given. Restoring verifies the file without a passphrase
 * first, asks for one only when the secrets are sealed, and warns before restoring without keys.
 * It may then hand the new profile's id to the caller's switch_to.
 */
#include "dialogs/backup_flow.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/log_file.h"
#include "app/message_dialog.h"
#include "app/secret_store.h"
#include "app/startup.h"
#include "backup/backup_reader.h"
#include "backup/backup_restore.h"
#include "backup/backup_writer.h"
#include "dialogs/passphrase_dlg.h"
#include "dialogs/profile_menu.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"
#include "ui/folder_chooser.h"
#include "ui/wait_cursor.h"

namespace lumbra::dialogs {
namespace {

// A name that is safe in a file name: letters, digits and a few signs.
std::string FileNamePart(const std::string& text) {
    std::string part;
    for (const char c : text) {
        // Works byte by byte, so each byte of a multi-byte UTF-8 letter becomes its own dash: the
        // name "Work Ω" gives Work---.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        part += plain ? c : '-';
    }
    // An empty name falls back to profile.
    return part.empty() ? std::string("profile") : part;
}

void Tell(ui::WindowHandle owner, const std::string& text, int style) {
    app::ShowMessage(owner, text, app::GetText("Title", "Message"), style, false);
}

}  // namespace

std::string RefusalKey(int refusal) {
    // The integer is cast back to the refusal enum; kNotABackup, kNone and any value outside the
    // listed cases end at the not-a-backup key.
    switch (static_cast<backup::Refusal>(refusal)) {
        case backup::Refusal::kUnreadable:
            return "RestoreWhyUnreadable";
        case backup::Refusal::kNewerFormat:
            return "RestoreWhyNewer";
        case backup::Refusal::kForeign:
            return "RestoreWhyForeign";
        case backup::Refusal::kBadEntry:
            return "RestoreWhyEntry";
        case backup::Refusal::kHashMismatch:
            return "RestoreWhyChanged";
        case backup::Refusal::kWrongPassphrase:
            return "RestoreWhyPassphrase";
        case backup::Refusal::kNotABackup:
        case backup::Refusal::kNone:
            break;
    }
    return "RestoreWhyNotBackup";
}

std::string BackupPath(const std::string& folder, const std::string& profile_name) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Local time through the reentrant localtime_r; the stamp has fifteen characters, well inside
    // its buffer.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return folder + "/" + app::kDataFolderName + "-" + FileNamePart(profile_name) + "-" + stamp +
           ".lkbackup";
}

void BackUpActiveProfile(ui::WindowHandle owner) {
    const app::AppContext& context = app::App();
    const PassphraseAnswer answer = AskPassphrase(owner, PassphraseUse::kBackup);
    if (!answer.accepted) {
        return;
    }
    const auto folder = ui::ChooseFolder(owner, app::GetText("BackupChoose", "UI"));
    if (!folder) {
        return;
    }
    const profiles::ProfilePaths profile = profiles::ActiveProfile(context.data_folder);
    const auto listed = profiles::FindProfile(context.data_folder, profile.id);
    // An unlisted profile passes an empty name and leaves the display name to ProfileDisplayName.
    const std::string path =
        BackupPath(*folder, ProfileDisplayName(profile.id, listed ? listed->name : std::string()));
    backup::BackupOutcome outcome;
    {
        // The wait cursor lives only for this block, so it is gone before any message box below.
        const ui::WaitCursor wait(owner);
        backup::BackupRequest request;
        request.profile = profile;
        request.product_version = context.version_text;
        // Secrets go into the request only with a non-empty passphrase; without one the backup
        // carries none.
        if (!answer.passphrase.empty()) {
            request.passphrase = answer.passphrase;
            request.secrets = profiles::ReadSecrets(profiles::OpenProfileSecrets(profile),
                                                    app::SecretNames(context));
        }
        // mkdtemp fills in the XXXXXX in place, so the array must be writable; when it fails no
        // backup is attempted and outcome keeps its default value.
        char scratch[] = "/tmp/lkbackup-XXXXXX";
        if (::mkdtemp(scratch) != nullptr) {
            request.scratch_folder = scratch;
            outcome = backup::WriteBackup(request, path);
            std::error_code ignored;
            // The scratch folder is removed whatever WriteBackup returned, and errors from the
            // removal are ignored.
            std::filesystem::remove_all(scratch, ignored);
        }
    }
    if (!outcome.written) {
        app::LogLine("The backup was not written: %s", outcome.problem.c_str());
        // The message names only the chosen folder; the problem text goes to the log.
        Tell(owner, app::FormatText(app::GetText("BackupNotSaved", "Message"), *folder),
             app::MB_ICONERROR);
        return;
    }
    app::LogLine("Backup written to %s", path.c_str());
    Tell(owner, app::FormatText(app::GetText("BackupSaved", "Message"), path),
         app::MB_ICONINFORMATION);
}

void RestoreFromBackup(ui::WindowHandle owner,
                       const std::function<void(const std::string& profile_id)>& switch_to) {
    const app::AppContext& context = app::App();
    const auto file = ui::ChooseFile(owner, app::GetText("RestoreChoose", "UI"));
    if (!file) {
        return;
    }
    const auto refuse = [&](const backup::VerifiedBackup& verified) {
        app::LogLine("The backup %s is refused: %s", file->c_str(), verified.problem.c_str());
        Tell(owner,
             app::FormatText(
                 app::GetText("RestoreRefused", "Message"),
                 app::GetText(RefusalKey(static_cast<int>(verified.refusal)).c_str(), "Message")),
             app::MB_ICONERROR);
    };
    backup::VerifiedBackup verified;
    {
        const ui::WaitCursor wait(owner);
        // The first reading takes no passphrase; it either refuses the file or says whether its
        // secrets are sealed.
        verified = backup::ReadBackup(*file, std::nullopt);
    }
    if (!verified.ok()) {
        refuse(verified);
        return;
    }
    if (verified.secrets_sealed) {
        const PassphraseAnswer answer = AskPassphrase(owner, PassphraseUse::kRestore);
        if (!answer.accepted) {
            return;
        }
        // An accepted but empty passphrase skips the second reading, and the restore goes on with
        // the first result.
        if (!answer.passphrase.empty()) {
            {
                const ui::WaitCursor wait(owner);
                // This reading replaces the first result, and a wrong passphrase is refused like
                // any other problem.
                verified = backup::ReadBackup(*file, answer.passphrase);
            }
            if (!verified.ok()) {
                refuse(verified);
                return;
            }
        }
    }
    // Said before anything is written, so the user can still stop.
    if (verified.keys_needed() &&
        app::ShowMessageByKey("RestoreNoKeys", owner, app::MB_YESNO | app::MB_ICONINFORMATION) !=
            app::IDYES) {
        return;
    }
    backup::RestoreOutcome outcome;
    {
        const ui::WaitCursor wait(owner);
        outcome =
            backup::RestoreBackup(context.data_folder, verified, backup::ProfileNameOf(*file));
    }
    if (!outcome.restored) {
        app::LogLine("The restore failed: %s", outcome.problem.c_str());
        app::ShowMessageByKey("RestoreFailed", owner, app::MB_ICONERROR);
        return;
    }
    app::LogLine("Backup restored as profile %s", outcome.profile_id.c_str());
    // The first profile is switched to without asking; otherwise the user chooses, and an empty
    // switch_to does nothing either way.
    if (outcome.first_profile) {
        Tell(owner,
             app::FormatText(app::GetText("RestoreDoneFirst", "Message"), outcome.profile_name),
             app::MB_ICONINFORMATION);
        if (switch_to) {
            switch_to(outcome.profile_id);
        }
        return;
    }
    if (app::ShowMessage(
            owner, app::FormatText(app::GetText("RestoreDone", "Message"), outcome.profile_name),
            app::GetText("Title", "Message"), app::MB_YESNO | app::MB_ICONINFORMATION,
            false) == app::IDYES &&
        switch_to) {
        switch_to(outcome.profile_id);
    }
}

}  // namespace lumbra::dialogs
