#pragma once
// Addresses of the runtime bundles on the download server.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbra::provision {

inline constexpr char kEdgeBundle[] = "Edge.7z";
// The size the browser-runtime bundle unpacks to, used for progress when its
// header database cannot be read.
inline constexpr std::uint64_t kEdgeBundleUnpackedSize = 185480744;

// "<download server>/onlineinst/kr/<name>".
std::string BundleUrl(std::string_view name);

// The browser-runtime bundle, by its address or by the bare name the chat
// program uses.
bool IsEdgeBundle(std::string_view url);

}  // namespace lumbra::provision
