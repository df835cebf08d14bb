#pragma once
// The desktop's folder chooser, the stand-in for the shell's folder browser:
// a modal dialog over the owner in which the user picks one folder of the
// local file system, types a path or makes a new folder.
//
// Tests answer it without a display being involved: SetNextFolderAnswer
// gives the answer of the next ChooseFolder call, which then shows nothing.

#include <optional>
#include <string>

#include "ui/messages.h"

namespace lumbra::ui {

// The chosen folder's absolute path (without a trailing slash unless it is
// the root), or nothing when the user cancelled. UI thread only.
std::optional<std::string> ChooseFolder(WindowHandle owner, const std::string& title);

// The same for one existing file, the chooser opening in the folder of
// `current` when that names a file.
std::optional<std::string> ChooseFile(WindowHandle owner, const std::string& title,
                                      const std::string& current = {});

// Test hook: the next ChooseFolder or ChooseFile returns `answer` (nothing:
// the user cancelled) at once. Used up by that call.
void SetNextFolderAnswer(std::optional<std::string> answer);

}  // namespace lumbra::ui
