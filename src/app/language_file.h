#pragma once
// Language files: OLE compound files with one stream per section ("UI",
// "Message", "Model", "Agent", ...). A file is read under a shared lock (so
// no writer changes it underneath) and parsed once; lookups reuse the parsed
// file while the file on disk is unchanged and read it anew when it changed
// (language_file_cache.h). Callers on any thread need no lock of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/language_stream.h"

namespace lumbra::app {

// The value, or nothing when the file, the section or the key is missing,
// the file cannot be read, or the section is 128 KiB or larger.
std::optional<std::string> ReadLanguageText(const std::string& file, std::string_view section,
                                            std::string_view key, std::uint16_t mask);

struct AppContext;

// Lookups in the current language file of the process (App()), or of the
// given context. A missing or empty value gives the key itself (GetText) or
// empty text (GetTextOrEmpty).
std::string GetText(std::string_view key, std::string_view section);
std::string GetTextOrEmpty(std::string_view key, std::string_view section);
std::string GetText(const AppContext& context, std::string_view key, std::string_view section);
std::string GetTextOrEmpty(const AppContext& context, std::string_view key,
                           std::string_view section);

// Writes a language file from section name -> entries, scrambled with the
// mask. Used by the build tool and by tests.
bool WriteLanguageFile(const std::string& file,
                       const std::map<std::string, LanguageEntries>& sections, std::uint16_t mask);

// Writes a compound file whose streams hold exactly the given bytes.
bool WriteCompoundFile(const std::string& file, const std::map<std::string, std::string>& streams);

}  // namespace lumbra::app
