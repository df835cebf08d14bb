#pragma once
// Corvane's backup and restore from the command line:
//   Corvane /backup FILE [/passphrase-file F]
//   Corvane /restore FILE [/passphrase-file F]
// The passphrase is read from a file (its first line), never from the
// command line, where other users and the shell's history would see it.
// Exit code 0 on success; otherwise non-zero with the reason on stderr.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::backup {

enum class CommandKind { kNone, kBackup, kRestore };

struct BackupCommand {
    CommandKind kind = CommandKind::kNone;
    std::string file;
    std::optional<std::string> passphrase_file;
    std::string problem;  // the arguments do not make a command
};

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// kNone when neither switch is given. The arguments exclude the program's.
BackupCommand ParseBackupCommand(const std::vector<std::string>& arguments);

// The passphrase of the file: its first line; none when the file is empty,
// unreadable or longer than a passphrase.
std::optional<std::string> ReadPassphraseFile(const std::string& file, std::string* problem);

int RunBackupCommand(const app::AppContext& context, const BackupCommand& command,
                     std::ostream& out, std::ostream& err);

}  // namespace lumbra::backup
