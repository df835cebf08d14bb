#pragma once
// The folders the design takes from the shell, mapped to their Linux homes.
// Every one can be moved by an environment variable, so tests and demos never
// touch the real home folder:
//
//   UserAppData    $XDG_DATA_HOME, else $HOME/.local/share
//   CommonAppData  $LUMBRA_COMMON_DATA_DIR, else /var/lib
//   Desktop        $XDG_DESKTOP_DIR, else the DESKTOP entry of
//                  $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop
//   Profile        $HOME, else the password database
//   Temp           $TMPDIR, else /tmp
//   UserConfig     $XDG_CONFIG_HOME, else $HOME/.config
//   Runtime        $XDG_RUNTIME_DIR, else the temporary folder
//
// Paths come without a trailing slash. Relative values of the XDG variables
// are ignored, as the XDG base directory rules require.

#include <optional>
#include <string>

namespace lumbra::platform {

enum class KnownFolder { UserAppData, CommonAppData, Desktop, Profile, Temp, UserConfig, Runtime };

// Empty when the folder cannot be determined (no home folder at all).
std::optional<std::string> KnownFolderPath(KnownFolder folder);

}  // namespace lumbra::platform
