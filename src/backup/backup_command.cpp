/*
 * Parses the /backup and /restore switches, reads an optional passphrase file and runs a backup or
 * restore against the context's data folder, writing the outcome to `out` and any reason to `err`.
 * RunBackupCommand checks in order the parse problem, the data folder and the passphrase file, and
 * only then hands off to Backup or Restore; each path ends in one of the kExit codes. Backup reads
 * secrets only when a passphrase was given and writes through a scratch folder that is removed
 * when the call returns.
 */
#include "backup/backup_command.h"

#include <cstdlib>
#include <filesystem>

#include "app/app_context.h"
#include "app/secret_store.h"
#include "backup/backup_reader.h"
#include "backup/backup_restore.h"
#include "backup/backup_writer.h"
#include "platform/atomic_file.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_secrets.h"

namespace lumbra::backup {
namespace {

// A passphrase file above this many bytes is refused by its size alone, before any of it is read.
constexpr std::size_t kMostPassphraseBytes = 4096;

// A private folder for the usage record's copy, removed with its owner.
class ScratchFolder {
  public:
    // TMPDIR is used only when it is an absolute path, else /tmp; mkdtemp fills in the XXXXXX and
    // creates the folder, and on failure path_ stays empty, which the caller tests for.
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/lkbackup-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // Copying is deleted so two owners never remove the same folder.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

int Backup(const app::AppContext& context, const BackupCommand& command,
           const std::optional<std::string>& passphrase, std::ostream& out, std::ostream& err) {
    BackupRequest request;
    request.profile = profiles::ActiveProfile(context.data_folder);
    request.product_version = context.version_text;
    request.passphrase = passphrase;
    // Without a passphrase no secret is read at all, so the backup carries no keys.
    if (passphrase) {
        request.secrets = profiles::ReadSecrets(profiles::OpenProfileSecrets(request.profile),
                                                app::SecretNames(context));
        // The proxy's password is shared, kept with the first profile.
        const app::SecretStore shared = profiles::OpenProfileSecrets(
            profiles::PathsOf(context.data_folder, profiles::kFirstProfileId));
        // An empty proxy password is left out rather than stored; a non-empty one replaces any
        // entry of the same name read from the active profile.
        if (std::string proxy = shared.Read(app::kProxyPasswordSecret); !proxy.empty()) {
            request.secrets[app::kProxyPasswordSecret] = std::move(proxy);
        }
    }
    // Declared before WriteBackup so the folder outlives the write and is removed on every return
    // below.
    const ScratchFolder scratch;
    if (scratch.path().empty()) {
        err << "Corvane: the backup failed: no private temporary folder can be made\n";
        return kExitFailed;
    }
    request.scratch_folder = scratch.path();
    const BackupOutcome outcome = WriteBackup(request, command.file);
    if (!outcome.written) {
        err << "Corvane: the backup failed: " << outcome.problem << "\n";
        return kExitFailed;
    }
    out << "Backed up to " << command.file << " ("
        << (outcome.secrets_sealed ? "keys sealed with the passphrase"
                                   : "without keys: a restore asks for them again")
        << ")\n";
    return kExitDone;
}

int Restore(const app::AppContext& context, const BackupCommand& command,
            const std::optional<std::string>& passphrase, std::ostream& out, std::ostream& err) {
    const VerifiedBackup verified = ReadBackup(command.file, passphrase);
    if (!verified.ok()) {
        err << "Corvane: the backup is refused, nothing was changed: " << verified.problem << "\n";
        return kExitFailed;
    }
    // Only a notice on `out`: the restore still goes on.
    if (verified.keys_needed()) {
        out << (verified.secrets_sealed
                    ? "The backup's keys are sealed and no passphrase was given: "
                    : "The backup holds no keys: ")
            << "the API keys will be asked for again after the restore.\n";
    }
    const RestoreOutcome outcome =
        RestoreBackup(context.data_folder, verified, ProfileNameOf(command.file));
    if (!outcome.restored) {
        err << "Corvane: the restore failed: " << outcome.problem << "\n";
        return kExitFailed;
    }
    out << "Restored as the profile \"" << outcome.profile_name << "\""
        << (outcome.first_profile ? " (the first profile)" : "") << "\n";
    return kExitDone;
}

}  // namespace

// Arguments other than the three switches are skipped, and parsing stops at the first problem;
// e.g. {"/backup", "a", "/restore", "b"} gives kind kBackup, file "a" and the problem "give
// /backup or /restore once". A repeated /passphrase-file keeps the last one.
BackupCommand ParseBackupCommand(const std::vector<std::string>& arguments) {
    BackupCommand command;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool is_backup = argument == "/backup";
        if (is_backup || argument == "/restore") {
            if (command.kind != CommandKind::kNone) {
                command.problem = "give /backup or /restore once";
                return command;
            }
            command.kind = is_backup ? CommandKind::kBackup : CommandKind::kRestore;
            // An empty next argument counts as missing, so an empty path is never used as the
            // file.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                command.problem = argument + " needs a file";
                return command;
            }
            // The pre-increment consumes the value, so it is never read as a switch; {"/backup",
            // "/restore"} takes "/restore" as the file name.
            command.file = arguments[++i];
        } else if (argument == "/passphrase-file") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                command.problem = "/passphrase-file needs a file";
                return command;
            }
            command.passphrase_file = arguments[++i];
        }
    }
    // Checked only after all arguments are scanned, since /backup may follow /passphrase-file;
    // kind stays kNone with the problem set.
    if (command.kind == CommandKind::kNone && command.passphrase_file) {
        command.problem = "/passphrase-file goes with /backup or /restore";
    }
    return command;
}

std::optional<std::string> ReadPassphraseFile(const std::string& file, std::string* problem) {
    std::error_code error;
    // When the size cannot be taken or is too large, ReadWholeFile is not called and the same
    // "cannot be read" problem is given.
    const auto size = std::filesystem::file_size(file, error);
    const auto text =
        error || size > kMostPassphraseBytes ? std::nullopt : platform::ReadWholeFile(file);
    if (!text) {
        *problem = "the passphrase file " + file + " cannot be read";
        return std::nullopt;
    }
    // Keeps the text up to the first newline, or all of it when there is none; "secret\r\nmore"
    // gives "secret" once the '\r' below is dropped.
    std::string passphrase = text->substr(0, text->find('\n'));
    if (!passphrase.empty() && passphrase.back() == '\r') {
        passphrase.pop_back();
    }
    // A file whose first line is empty, e.g. one starting with "\n", is refused even when later
    // lines hold text.
    if (passphrase.empty()) {
        *problem = "the passphrase file " + file + " holds no passphrase";
        return std::nullopt;
    }
    return passphrase;
}

int RunBackupCommand(const app::AppContext& context, const BackupCommand& command,
                     std::ostream& out, std::ostream& err) {
    // Argument problems return kExitUsage (2) with the usage text; every later failure returns
    // kExitFailed (1).
    if (!command.problem.empty()) {
        err << "Corvane: " << command.problem << "\n"
            << "Usage: Corvane /backup FILE [/passphrase-file F]\n"
            << "       Corvane /restore FILE [/passphrase-file F]\n";
        return kExitUsage;
    }
    if (context.data_folder.empty()) {
        err << "Corvane: there is no data folder\n";
        return kExitFailed;
    }
    std::optional<std::string> passphrase;
    if (command.passphrase_file) {
        std::string problem;
        passphrase = ReadPassphraseFile(*command.passphrase_file, &problem);
        if (!passphrase) {
            err << "Corvane: " << problem << "\n";
            return kExitFailed;
        }
    }
    // Precondition: kind is kBackup or kRestore; any kind other than kBackup is treated as a
    // restore.
    return command.kind == CommandKind::kBackup ? Backup(context, command, passphrase, out, err)
                                                : Restore(context, command, passphrase, out, err);
}

}  // namespace lumbra::backup
