#pragma once
// Which language the program runs in, and what that choice selects: the
// language file, the skin pack, the locale name and the product name. Also
// the run-time switch from the main menu, written against two small seams so
// that the window layer plugs in its message dialog and its menu.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/settings_layout.h"

namespace lumbra::app {

// "<program folder>/language/<file>" of the current language code.
std::string LanguageFilePath(const AppContext& context);

// Start-up steps 2 and 3: a non-zero LCID in oem.ini (SettingsFile::Oem) or in
// the per-user Config.ini (SettingsFile::UserConfig) replaces the language
// code by the stored-identifier mapping.
void ApplyStoredLanguage(AppContext& context, SettingsFile file);

// Start-up step 4 and the branding: fills locale_name, branding and
// product_name of the context.
void FinishLanguageChoice(AppContext& context);

std::string LocaleName(std::uint32_t language_code);

// Corvane's "ProductName" or Parlette's "ProductName2" of section "UI",
// replaced by the oem.ini product name when that is set.
std::string ProductName(const AppContext& context);

// Looks for skin/skin_<suffix>.skin (Corvane) or skin/skin_chat_<suffix>.skin
// (Parlette). When it exists, remembers its folder (with a trailing slash)
// and file name in the context and returns true.
bool SelectSkinPack(AppContext& context);

// What the language switch needs from the window layer.
class LanguageSwitchUi {
  public:
    virtual ~LanguageSwitchUi() = default;
    // Shows the question as a yes/no message with the information icon
    // (style 68) owned by the main window; returns 6 for Yes.
    virtual int Ask(const std::string& text, const std::string& title) = 0;
    // Shows a notice with the information icon and an OK button, owned by
    // the main window.
    virtual void Tell(const std::string& text, const std::string& title) = 0;
    virtual void SetCheck(std::string_view menu_item, bool checked) = 0;
    // Asks the main window to close (the restart follows the end of the run).
    virtual void CloseMainWindow() = 0;
    // Has the product's other program, when it runs, start again in the
    // language now stored.
    virtual void RelaunchOtherProgram() = 0;
};

// Clears the 22 language items and checks the current language's item;
// simplified Chinese, which has no item, checks "menuEn".
void SyncLanguageChecks(const AppContext& context, LanguageSwitchUi& ui);

// The run-time switch for a clicked language menu item. Returns true when
// the user accepted and the program is about to restart. While the
// organisation's policy locks the language, another language is refused
// with a notice that says so, and the program goes on as it is.
bool SwitchLanguage(const AppContext& context, std::string_view menu_item, LanguageSwitchUi& ui);

}  // namespace lumbra::app
