#pragma once
// Folders of one installation or download in progress, inside the data
// folder: "<parent>/<prefix>XXXXXX", made owner-only with a name nobody can
// guess, and locked for as long as the object lives, so that the other
// program, running at the same time, knows it is in use. The folder and all
// it holds are removed when the object goes away; whatever a crashed run
// left of such folders is removed by the next one (RemoveLeftovers).

#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace lumbra::provision {

class PrivateFolder {
  public:
    // A new folder, or nothing (logged) when it cannot be made.
    static std::optional<PrivateFolder> Create(const std::string& parent, const char* prefix);

    PrivateFolder(PrivateFolder&& other) noexcept;
    // Removes this object's folder first.
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::string& path() const { return path_; }

  private:
    PrivateFolder(std::string path, platform::UniqueFd lock);

    std::string path_;  // empty once moved from
    platform::UniqueFd lock_;
};

// Removes the folders "<parent>/<prefix>*" that no running installation
// holds.
void RemoveLeftovers(const std::string& parent, const char* prefix);

// Removes a folder tree without following links out of it; failures are
// logged.
void RemoveTree(const std::string& path);

}  // namespace lumbra::provision
