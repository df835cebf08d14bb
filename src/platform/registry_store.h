#pragma once
// The per-user registry of the design (keys under HKEY_CURRENT_USER), kept in
// one profile file: a section per key path, one entry per value, each value
// tagged with its type. Reading a value of another type, or a missing one,
// gives nothing, like a typed registry query.
//
// The default store lives at <UserConfig>/LumbraKestrune/registry.ini.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra::platform {

class RegistryStore {
  public:
    explicit RegistryStore(std::string file) : file_(std::move(file)) {}
    static RegistryStore ForCurrentUser();

    std::optional<std::string> ReadText(std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> ReadNumber(std::string_view key, std::string_view name) const;

    bool WriteText(std::string_view key, std::string_view name, std::string_view text);
    bool WriteNumber(std::string_view key, std::string_view name, std::uint32_t number);
    bool DeleteValue(std::string_view key, std::string_view name);

    const std::string& file() const { return file_; }

  private:
    std::string file_;
};

}  // namespace lumbra::platform
