// The profile-file parser on any bytes. Beyond not failing, an edit must
// read back: a value set through the document is found by a lookup, also
// after the document is written out and parsed again, and writing out a
// parsed document and parsing that gives the same document.
#include <string>

#include "fuzz_input.h"
#include "platform/ini_document.h"

using lumbra::fuzz::Check;

namespace {

using lumbra::platform::ini::IniDocument;

// The names the file writer accepts (ini_file.h): one line, no "]" or "=",
// not empty, and a key that reads back as a key.
bool Writable(std::string_view name, bool key) {
    name = IniDocument::NormalName(name);
    return !name.empty() && name.find_first_of("\r\n]=") == std::string_view::npos &&
           (!key || (!name.starts_with('[') && !name.starts_with(';')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = lumbra::fuzz::Parts(lumbra::fuzz::AsText(data, size), 3);
    const std::string_view section = parts[0];
    const std::string_view key = parts[1];
    const std::string_view content = parts[2];

    IniDocument document = IniDocument::Parse(content);
    const auto before = document.Find(section, key);
    const std::string written = document.Serialize();
    Check(IniDocument::Parse(written).Serialize() == written);
    Check(IniDocument::Parse(written).Find(section, key) == before);

    if (Writable(section, false) && Writable(key, true)) {
        const std::string value = "v" + std::to_string(size);
        document.Set(section, key, value);
        Check(document.Find(section, key) == value);
        Check(IniDocument::Parse(document.Serialize()).Find(section, key) == value);
        Check(document.EraseKey(section, key));
        Check(document.EraseSection(section));
    }
    return 0;
}
