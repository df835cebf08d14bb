/*
 * Keeps the context's language-dependent fields consistent: the language code comes from the
 * stored settings, and the locale name, branding, product name and skin pack follow from it.
 * ApplyStoredLanguage must run before FinishLanguageChoice, which reads the code it settled on.
 * SwitchLanguage never changes the running context. It stores the new choice, requests a restart
 * and closes the window, so every derived field is formed again at the next start. The window
 * layer is reached only through LanguageSwitchUi.
 */
#include "app/language_choice.h"

#include "app/branding.h"
#include "app/language_file.h"
#include "app/language_table.h"
#include "app/restart_flag.h"
#include "app/settings_policy.h"
#include "platform/file_system.h"

namespace lumbra::app {
namespace {

// The value LanguageSwitchUi::Ask returns for Yes.
constexpr int kYes = 6;

}  // namespace

std::string LanguageFilePath(const AppContext& context) {
    return context.ProgramPath("language/" +
                               std::string(LanguageRowFor(context.language_code).file));
}

void ApplyStoredLanguage(AppContext& context, SettingsFile file) {
    const IntSetting& setting =
        file == SettingsFile::Oem ? settings::kOemLanguageId : settings::kUserLanguageId;
    // The current code is passed along, so a stored value that gives no language can leave it as
    // it is.
    const auto stored = static_cast<std::uint32_t>(ReadSetting(context, setting));
    context.language_code = LanguageFromStoredId(stored, context.language_code);
}

std::string LocaleName(std::uint32_t language_code) {
    return std::string(LanguageRowFor(language_code).locale_name);
}

Branding LoadBranding(const AppContext& context) {
    Branding branding;
    branding.product_name = ReadSetting(context, settings::kProductName);
    branding.title_text = ReadSetting(context, settings::kTitleText);
    branding.show_version = ReadSetting(context, settings::kShowVersion) != 0;
    branding.about_logo = ReadSetting(context, settings::kAboutLogo);
    branding.company_name = ReadSetting(context, settings::kCompanyName);
    branding.official_site = ReadSetting(context, settings::kOfficialSite);
    branding.dialog_background = ReadSetting(context, settings::kDlgBgImage);
    branding.show_official = ReadSetting(context, settings::kShowOfficial) != 0;
    return branding;
}

void FinishLanguageChoice(AppContext& context) {
    // Order matters: the locale depends on language_code, and ProductName reads context.branding,
    // so branding is filled before product_name.
    context.locale_name = LocaleName(context.language_code);
    context.branding = LoadBranding(context);
    context.product_name = ProductName(context);
}

std::string ProductName(const AppContext& context) {
    if (!context.branding.product_name.empty()) {
        return context.branding.product_name;
    }
    // Without an oem.ini name, each program takes its own key, falling back to the key itself when
    // the text is missing.
    const std::string_view key =
        context.program == ProgramKind::Corvane ? "ProductName" : "ProductName2";
    return GetText(context, key, "UI");
}

bool SelectSkinPack(AppContext& context) {
    const std::string prefix = context.program == ProgramKind::Corvane ? "skin_" : "skin_chat_";
    const std::string name =
        prefix + std::string(LanguageRowFor(context.language_code).skin_suffix) + ".skin";
    // The context is touched only when the pack exists, so a missing pack keeps any earlier skin
    // choice; Corvane with suffix "de" looks for "<program>/skin/skin_de.skin".
    const std::string folder = context.ProgramPath("skin") + "/";
    if (!platform::PathExists(folder + name)) {
        return false;
    }
    context.skin_folder = folder;
    context.skin_file = name;
    return true;
}

void SyncLanguageChecks(const AppContext& context, LanguageSwitchUi& ui) {
    // All items are cleared first, so exactly one item stays checked afterwards.
    for (const LanguageRow& row : LanguageRows()) {
        if (!row.menu_item.empty()) {
            ui.SetCheck(row.menu_item, false);
        }
    }
    const std::string_view item = LanguageRowFor(context.language_code).menu_item;
    // A language whose row has no menu item checks English instead.
    ui.SetCheck(item.empty() ? LanguageRowFor(kEnglish).menu_item : item, true);
}

bool SwitchLanguage(const AppContext& context, std::string_view menu_item, LanguageSwitchUi& ui) {
    const auto code = LanguageFromMenuItem(menu_item);
    // An unknown item, or a click on the language already in use, does nothing and asks nothing.
    if (!code || *code == context.language_code) {
        return false;
    }
    if (PolicyLocks(context, settings::kUserLanguageId)) {
        ui.Tell(GetText(context, "LanguageManaged", "Message"),
                GetText(context, "Title", "Message"));
        // Puts the check back on the current language after the refused click.
        SyncLanguageChecks(context, ui);
        return false;
    }
    if (ui.Ask(GetText(context, "RestartApp", "Message"), GetText(context, "Title", "Message")) !=
        kYes) {
        SyncLanguageChecks(context, ui);
        return false;
    }
    // The same stored identifier goes to both files, so both start-up steps agree on the next run.
    const int written = static_cast<int>(LanguageRowFor(*code).written_id);
    WriteSetting(context, settings::kUserLanguageId, written);
    // A read-only program folder keeps the old oem.ini; the per-user choice
    // still wins at the next start.
    WriteSetting(context, settings::kOemLanguageId, written);
    // The restart is requested before the window closes, since it takes effect when the run ends.
    RequestRestart();
    // One language for the product: the other program follows at once.
    ui.RelaunchOtherProgram();
    ui.CloseMainWindow();
    return true;
}

}  // namespace lumbra::app
