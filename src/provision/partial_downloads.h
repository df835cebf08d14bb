#pragma once
// The folder of downloads kept between runs ("<data folder>/.partial-downloads",
// owner-only). A bundle's partial file is named after the SHA-256 the signed
// release manifest gives for it, so only a download of those very bytes is
// ever continued; partial files of other releases are removed unless a
// download in progress holds them.

#include <optional>
#include <string>

#include "provision/partial_file.h"

namespace lumbra::provision {

inline constexpr char kPartialDownloadsFolder[] = ".partial-downloads";

// The partial file for the artefact whose manifest digest is `sha256`, or
// nothing when the folder cannot be made safely or the file is in use.
std::optional<PartialFile> OpenPartialDownload(const std::string& data_folder,
                                               const std::string& sha256);

}  // namespace lumbra::provision
