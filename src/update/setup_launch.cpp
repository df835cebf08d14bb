#include "update/setup_launch.h"

#include <sys/stat.h>

#include "app/log_file.h"
#include "platform/process.h"
#include "update/verified_download.h"

namespace lumbra::update {

bool StartSetupProgram(const std::string& path, const ReleaseTrust& trust,
                       std::string_view running_version,
                       const std::vector<std::string>& arguments) {
    if (!VerifyKeptFile(path, trust.public_key)) {
        app::LogLine("The setup program did not verify and was removed");
        RemoveDownload(path);
        return false;
    }
    const provision::ManifestResult release = ReadReleaseBeside(trust, path);
    if (!release ||
        !IsReleasedArtefact(*release, provision::artefact::kSetupProgram, path, running_version)) {
        app::LogLine("The setup program is not one of an accepted release and was removed");
        RemoveDownload(path);
        return false;
    }
    if (::chmod(path.c_str(), 0700) != 0) {
        app::LogLine("The setup program could not be made executable");
        return false;
    }
    if (platform::StartDetached(path, arguments)) {
        return true;
    }
    // A data folder on a file system mounted without execution rights
    // cannot start it directly; the setup program is a shell script, so
    // the shell runs it from there.
    std::vector<std::string> shell_arguments = {path};
    shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
    if (platform::StartDetached("/bin/sh", shell_arguments)) {
        return true;
    }
    app::LogLine("The setup program could not be started");
    return false;
}

}  // namespace lumbra::update
