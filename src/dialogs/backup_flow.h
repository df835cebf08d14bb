#pragma once
// Corvane's "Back up…" and "Restore…": the passphrase, the folder or file,
// and what came of it, each said in the user's language. The backup itself
// is src/backup/.

#include <functional>
#include <string>

#include "ui/messages.h"

namespace lumbra::dialogs {

// "LumbraKestrune-<profile>-<YYYYMMDD-HHMMSS>.lkbackup" in `folder`.
std::string BackupPath(const std::string& folder, const std::string& profile_name);

void BackUpActiveProfile(ui::WindowHandle owner);

// After a restore the user may switch to the new profile at once; the
// program says how it switches.
void RestoreFromBackup(ui::WindowHandle owner,
                       const std::function<void(const std::string& profile_id)>& switch_to);

// The language key of the reason a backup was refused.
std::string RefusalKey(int refusal);

}  // namespace lumbra::dialogs
