/*
 * Fills a fixed set of profile menu items, numbered from 0 to kProfileSlots - 1, from the profile
 * list, and maps a clicked item back to its profile id. Both read the list afresh, so a click is
 * resolved against the list as it is at that moment.
 */
#include "dialogs/profile_menu.h"

#include "app/language_file.h"
#include "platform/ascii_text.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"

namespace lumbra::dialogs {
namespace {

std::string SlotName(int slot) {
    return "menuProfile" + std::to_string(slot);
}

}  // namespace

// A given name wins; an unnamed first profile shows the translated text, any other unnamed one its
// id.
std::string ProfileDisplayName(const std::string& id, const std::string& name) {
    if (!name.empty()) {
        return name;
    }
    return id == profiles::kFirstProfileId ? app::GetText("ProfileFirst", "UI") : id;
}

void PrepareProfileItems(ui::MenuWindow& menu, const std::string& data_folder) {
    const auto list = profiles::ListProfiles(data_folder);
    const std::string active = profiles::ActiveProfileId(data_folder);
    for (int slot = 0; slot < kProfileSlots; ++slot) {
        const std::string item = SlotName(slot);
        // Slots past the end of the list are hidden; profiles past the last slot get no item.
        const bool used = static_cast<std::size_t>(slot) < list.size();
        menu.SetItemVisible(item, used);
        if (used) {
            menu.SetItemText(item, ProfileDisplayName(list[slot].id, list[slot].name));
            menu.SetCheck(item, list[slot].id == active);
        }
    }
}

std::optional<std::string> ProfileOfItem(const ui::MenuCommand& command,
                                         const std::string& data_folder) {
    if (!platform::EqualsIgnoreAsciiCase(command.user_data, kProfileItemData)) {
        return std::nullopt;
    }
    const auto list = profiles::ListProfiles(data_folder);
    for (int slot = 0; slot < kProfileSlots && static_cast<std::size_t>(slot) < list.size();
         ++slot) {
        if (command.name == SlotName(slot)) {
            return list[slot].id;
        }
    }
    return std::nullopt;
}

}  // namespace lumbra::dialogs
