#pragma once
// Unpacking 7z archives through 7-Zip's library: a runtime bundle for the
// installer dialog (with progress, Stop and messages), an agent template
// into the workspace (quietly), and the total unpacked size of an archive.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/messages.h"

namespace lumbra::provision {

// What the extraction needs of the installer dialog that runs it.
class ExtractionHost {
  public:
    virtual ~ExtractionHost() = default;
    virtual ui::WindowHandle owner() const = 0;  // owner of the messages
    virtual void CloseWithResult(int result) = 0;
    virtual std::string bundle_url() const = 0;
    virtual void set_total_size(std::uint64_t total) = 0;
};

// The library in the program folder.
std::string SevenZipLibraryPath();

// Unpacks the bundle into the output folder. 1 on success; 0 on failure,
// after showing its message and closing the dialog, or (Stop) silently.
// Runs on the installer's worker thread.
int ExtractBundle(ExtractionHost& host, const std::string& archive,
                  const std::string& output_folder);

// Unpacks an agent template into the workspace; no message either way, and
// a stopped installation does not stop it.
bool ExtractAgentTemplate(const std::string& archive, const std::string& workspace_folder);

// The sum of the unpacked sizes of all items, from the archive's header
// database; empty when it cannot be read.
std::optional<std::uint64_t> ArchiveUnpackedSize(const std::string& archive);

}  // namespace lumbra::provision
