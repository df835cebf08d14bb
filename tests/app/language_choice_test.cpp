/*
 * Tests how the running language is chosen. A stored code is read from oem.ini and from the user's
 * Config.ini, and it picks the language file, the skin pack and the product name. A menu switch
 * goes through LanguageSwitchUi. RecordingUi implements that window layer by recording each
 * question, notice, check mark, close and relaunch, so tests can see what a switch asked for. The
 * fixture builds temporary program and data folders holding an English language file scrambled
 * with kMask, the same mask it puts in the deployment settings. A final test checks the
 * environment the next run is given for a language.
 */
#include "app/language_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/language_environment.h"
#include "app/language_file.h"
#include "app/language_table.h"
#include "app/restart_flag.h"
#include "app/settings_policy.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

// The writer and the context must share this mask for the reader to unscramble the file; any value
// works.
constexpr std::uint16_t kMask = 0x1234;

// Records what the language switch asks of the window layer.
class RecordingUi : public LanguageSwitchUi {
  public:
    // Every Ask returns answer_; the tests pass 6 where the switch goes ahead and 7 where it is
    // declined.
    explicit RecordingUi(int answer) : answer_(answer) {}
    int Ask(const std::string& text, const std::string& title) override {
        questions.push_back(title + ": " + text);
        return answer_;
    }
    void Tell(const std::string& text, const std::string& title) override {
        notices.push_back(title + ": " + text);
    }
    void SetCheck(std::string_view item, bool checked) override {
        // A map keeps only the latest state per item, so its size counts the distinct items
        // touched and Checked lists them in key order.
        checks[std::string(item)] = checked;
    }
    void CloseMainWindow() override { ++closes; }
    void RelaunchOtherProgram() override { ++relaunches; }

    std::vector<std::string> questions;
    std::vector<std::string> notices;
    std::map<std::string, bool> checks;
    int closes = 0;
    int relaunches = 0;

    std::vector<std::string> Checked() const {
        std::vector<std::string> out;
        for (const auto& [item, on] : checks) {
            if (on) {
                out.push_back(item);
            }
        }
        return out;
    }

  private:
    int answer_;
};

class LanguageChoiceTest : public ::testing::Test {
  protected:
    // Creates the language and skin folders before any test writes into them. The English file
    // holds the product names, the restart question and the policy notice that the switch tests
    // expect.
    void SetUp() override {
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        context.deployment.language_mask = kMask;
        std::filesystem::create_directories(dir / "program/language");
        std::filesystem::create_directories(dir / "program/skin");
        std::filesystem::create_directories(dir / "data");
        ASSERT_TRUE(
            WriteLanguageFile(dir / "program/language/en.dat",
                              {{"UI", {{"ProductName", "Corvane"}, {"ProductName2", "Parlette"}}},
                               {"Message",
                                {{"Title", "Notice"},
                                 {"RestartApp", "Restart now?"},
                                 {"LanguageManaged", "Your organisation manages the language."}}}},
                              kMask));
    }

    std::string UserIni() { return dir / "data/Config.ini"; }
    std::string OemIni() { return dir / "program/oem.ini"; }

    test::TempDir dir;
    AppContext context;
};

TEST_F(LanguageChoiceTest, StartupChoiceAppliesOemThenUserSetting) {
    context.language_code = 950;  // from a user locale of 2052
    ApplyStoredLanguage(context, SettingsFile::Oem);
    EXPECT_EQ(context.language_code, 950u);  // no oem.ini: unchanged

    // A stored LCID of 1025 is turned into the code 864, not kept as is; the user file read next
    // overrides it, 2052 becoming 936.
    platform::ini::WriteText(OemIni(), "LANG", "LCID", "1025");
    ApplyStoredLanguage(context, SettingsFile::Oem);
    EXPECT_EQ(context.language_code, 864u);

    platform::ini::WriteText(UserIni(), "Setting", "LCID", "2052");
    ApplyStoredLanguage(context, SettingsFile::UserConfig);
    EXPECT_EQ(context.language_code, 936u);
    // The test expects the locale name to stay en_GB, while code 936 points the language file at
    // cn.dat in the program's language folder.
    FinishLanguageChoice(context);
    EXPECT_EQ(context.locale_name, "en_GB");
    EXPECT_EQ(LanguageFilePath(context), dir / "program/language/cn.dat");

    platform::ini::WriteText(UserIni(), "Setting", "LCID", "3082");
    ApplyStoredLanguage(context, SettingsFile::UserConfig);
    EXPECT_EQ(context.language_code, 0u);  // an unlisted stored value is English
}

// With no oem.ini, the product name comes from the UI section of en.dat and the version is shown;
// ProductName picks ProductName2 once the program is Parlette.
TEST_F(LanguageChoiceTest, ProductNameAndBranding) {
    FinishLanguageChoice(context);
    EXPECT_EQ(context.product_name, "Corvane");
    EXPECT_TRUE(context.branding.show_version);
    context.program = ProgramKind::Parlette;
    EXPECT_EQ(ProductName(context), "Parlette");

    // The UI section of an oem.ini overrides the product name and each branding field, taking
    // effect at the next FinishLanguageChoice.
    test::WriteFile(
        OemIni(), "[UI]\nProductName=Acme Agent\nTitleText=Acme\nShowVersion=0\nShowOfficial=0\n");
    FinishLanguageChoice(context);
    EXPECT_EQ(context.product_name, "Acme Agent");
    EXPECT_EQ(context.branding.title_text, "Acme");
    EXPECT_FALSE(context.branding.show_version);
    EXPECT_FALSE(context.branding.show_official);
}

TEST_F(LanguageChoiceTest, SkinPackFollowsProgramAndSuffix) {
    context.language_code = 936;  // simplified Chinese uses the English pack
    // No skin file exists yet, so selection fails and the context is left to be filled later.
    EXPECT_FALSE(SelectSkinPack(context));
    // Only the file for the program and language suffix is taken: 936 with the default program
    // picks skin_en, Parlette with 950 picks skin_chat_tr, and 1141 with Parlette matches neither
    // written file.
    test::WriteFile(dir / "program/skin/skin_en.skin", "zip");
    test::WriteFile(dir / "program/skin/skin_chat_tr.skin", "zip");
    ASSERT_TRUE(SelectSkinPack(context));
    EXPECT_EQ(context.skin_folder, dir / "program/skin/");
    EXPECT_EQ(context.skin_file, "skin_en.skin");

    context.program = ProgramKind::Parlette;
    context.language_code = 950;
    ASSERT_TRUE(SelectSkinPack(context));
    EXPECT_EQ(context.skin_file, "skin_chat_tr.skin");
    context.language_code = 1141;
    EXPECT_FALSE(SelectSkinPack(context));
}

TEST_F(LanguageChoiceTest, SameLanguageDoesNothingAndAsksNothing) {
    context.language_code = 1141;
    RecordingUi ui(6);
    // MENUde names the running language despite its letter case, and an unknown item is ignored;
    // neither asks a question, sets a check or requests a restart.
    EXPECT_FALSE(SwitchLanguage(context, "MENUde", ui));
    EXPECT_FALSE(SwitchLanguage(context, "menuUnknown", ui));
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(ui.checks.empty());
    EXPECT_FALSE(RestartRequested());
}

TEST_F(LanguageChoiceTest, AnsweringNoKeepsTheActiveLanguageChecked) {
    context.language_code = 936;
    // A cn.dat of its own shows that the restart question is read from the file of the running
    // language, not from en.dat.
    ASSERT_TRUE(WriteLanguageFile(dir / "program/language/cn.dat",
                                  {{"Message", {{"Title", "提示"}, {"RestartApp", "现在重启？"}}}},
                                  kMask));
    // Declining re-checks the whole menu: all 22 items are set and only menuEn stays checked,
    // while nothing closes, relaunches or is saved.
    RecordingUi ui(7);
    EXPECT_FALSE(SwitchLanguage(context, "menuFR", ui));
    EXPECT_EQ(ui.questions, std::vector<std::string>{"提示: 现在重启？"});
    EXPECT_EQ(ui.checks.size(), 22u);
    EXPECT_EQ(ui.Checked(), std::vector<std::string>{"menuEn"});
    EXPECT_EQ(ui.closes, 0);
    EXPECT_EQ(ui.relaunches, 0);
    EXPECT_FALSE(RestartRequested());
    EXPECT_FALSE(std::filesystem::exists(UserIni()));
}

TEST_F(LanguageChoiceTest, AnsweringYesStoresTheChoiceAndRestarts) {
    RecordingUi ui(6);
    EXPECT_TRUE(SwitchLanguage(context, "menuHU", ui));
    // Accepting writes the chosen code to both the user file and oem.ini, so either way of reading
    // at startup finds it.
    EXPECT_EQ(platform::ini::ReadInt(UserIni(), "Setting", "LCID", 0), 12504);
    EXPECT_EQ(platform::ini::ReadInt(OemIni(), "LANG", "LCID", 0), 12504);
    EXPECT_TRUE(RestartRequested());
    EXPECT_EQ(ui.closes, 1);
    EXPECT_EQ(ui.relaunches, 1) << "the other program keeps the old language";
}

// A language the organisation locks is not switched: the user is told why,
// the menu keeps the running language checked, and nothing restarts or is
// written. A preset language is only the first one: the switch works.
TEST_F(LanguageChoiceTest, ALockedLanguageIsNotSwitchedAndTheUserIsToldWhy) {
    // Parse takes the policy text directly, so no file is needed; a Locked LCID refuses menuDE
    // while English runs.
    context.policy =
        std::make_shared<const SettingsPolicy>(SettingsPolicy::Parse("[Locked]\nLCID=1033\n"));
    context.language_code = kEnglish;
    // The flag is the process's: an earlier case may have set it.
    const bool restart_before = RestartRequested();
    RecordingUi ui(6);
    EXPECT_FALSE(SwitchLanguage(context, "menuDE", ui));
    EXPECT_EQ(ui.notices,
              std::vector<std::string>{"Notice: Your organisation manages the language."});
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(ui.checks.size(), 22u);
    EXPECT_EQ(ui.Checked(), std::vector<std::string>{"menuEn"});
    EXPECT_EQ(ui.closes, 0);
    EXPECT_EQ(ui.relaunches, 0);
    EXPECT_EQ(RestartRequested(), restart_before);
    EXPECT_FALSE(std::filesystem::exists(UserIni()));
    EXPECT_FALSE(std::filesystem::exists(OemIni()));

    context.policy =
        std::make_shared<const SettingsPolicy>(SettingsPolicy::Parse("[Preset]\nLCID=1033\n"));
    // The context and the menu item are reused, so only the policy section differs between the two
    // halves.
    RecordingUi accepting(6);
    EXPECT_TRUE(SwitchLanguage(context, "menuDE", accepting));
    EXPECT_TRUE(accepting.notices.empty());
    EXPECT_TRUE(RestartRequested());
}

TEST_F(LanguageChoiceTest, UnwritableOemIniIsIgnored) {
    std::filesystem::create_directories(OemIni());  // a folder where the file should be
    RecordingUi ui(6);
    // Writing oem.ini fails because a folder holds its name, yet the switch still succeeds on the
    // user file write alone.
    EXPECT_TRUE(SwitchLanguage(context, "menuAR", ui));
    EXPECT_EQ(platform::ini::ReadInt(UserIni(), "Setting", "LCID", 0), 9217);
    EXPECT_TRUE(RestartRequested());
    EXPECT_EQ(ui.closes, 1);
}

// gettext's language travels in the environment of the program's next run;
// an environment that already serves the language is left as it is.
TEST(LanguageEnvironment, TheNextRunGetsTheProductsLanguage) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::uint32_t language;
        std::vector<std::string> expected;  // empty: left as it is
    };
    const std::uint32_t arabic = 864;
    const std::uint32_t japanese = 932;
    // The cases show that a plain C locale gets LANGUAGE plus LC_MESSAGES=C.UTF-8, while C.UTF-8
    // needs only LANGUAGE. An LC_ALL of C is replaced, and replaced entries move to the end. A
    // locale or LANGUAGE that already serves the language returns nothing.
    const Case cases[] = {
        {"Arabic in a plain C locale",
         {"LANG=C", "HOME=/h"},
         arabic,
         {"LANG=C", "HOME=/h", "LANGUAGE=ar_EG:ar", "LC_MESSAGES=C.UTF-8"}},
        {"Japanese over another LANGUAGE",
         {"LANG=C.UTF-8", "LANGUAGE=ar_EG:ar"},
         japanese,
         {"LANG=C.UTF-8", "LANGUAGE=ja_JP:ja"}},
        {"LC_ALL of C is what decides",
         {"LC_ALL=C", "LANG=de_DE.UTF-8"},
         japanese,
         {"LANG=de_DE.UTF-8", "LANGUAGE=ja_JP:ja", "LC_ALL=C.UTF-8"}},
        {"the user's locale speaks it already", {"LANG=ar_EG.UTF-8"}, arabic, {}},
        {"English in C.UTF-8", {"LANG=C.UTF-8"}, kEnglish, {}},
        {"LANGUAGE already set", {"LANG=C.UTF-8", "LANGUAGE=ja_JP:ja"}, japanese, {}},
        {"no locale at all", {}, arabic, {"LANGUAGE=ar_EG:ar", "LC_MESSAGES=C.UTF-8"}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure reported from this loop.
        SCOPED_TRACE(c.name);
        const auto changed = EnvironmentForLanguage(c.environment, c.language);
        // An empty expectation means the call must return no value at all, not an empty list.
        if (c.expected.empty()) {
            EXPECT_FALSE(changed.has_value());
        } else {
            ASSERT_TRUE(changed.has_value());
            EXPECT_EQ(*changed, c.expected);
        }
    }
}

}  // namespace
}  // namespace lumbra::app
