// The template step of a model selection, with template archives made by
// the 7z command and unpacked by the real 7-Zip library.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_context.h"
#include "config/agent_template.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace lumbra::config {
namespace {

namespace fs = std::filesystem;

class AgentTemplateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "program/locales/data");
        fs::create_directories(dir / "data");
        // The 7-Zip library is linked from DIST_DIR rather than copied, so each test unpacks with
        // the built library.
        fs::create_symlink(DIST_DIR "/7z.so", dir / "program/7z.so");
        context.program_folder = dir / "program";
        context.data_folder = dir / "data";
        app::App().program_folder =
            context.program_folder;  // the library is found from the program folder
        // Settings are loaded only after the context holds both temporary folders, so the later
        // Config.ini check reads a file under this test's own data folder.
        config.LoadSettings(context);
        // Every test starts with alpha.7z in program/locales/data, holding one file, AGENTS.md,
        // with the text "alpha rules".
        MakeTemplate("alpha.7z", "AGENTS.md", "alpha rules");
    }

    // The 7z command runs inside src-<name> and packs ".", so the file sits at the archive's root
    // rather than under a folder; -bso0 and -bsp0 silence its output and progress.
    void MakeTemplate(const std::string& name, const std::string& file, const std::string& text) {
        fs::create_directories(dir / ("src-" + name));
        test::WriteFile(dir / ("src-" + name + "/" + file), text);
        const std::string command = "cd '" + (dir / ("src-" + name)) + "' && 7z a -bso0 -bsp0 '" +
                                    (dir / ("program/locales/data/" + name)) + "' . >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Files a template unpacks are expected under data/.kestrune/workspace.
    std::string Workspace(const std::string& file) {
        return dir / ("data/.kestrune/workspace/" + file);
    }
    // Reads current_agent under the config's lock; the tests expect it to hold the name from the
    // last successful apply.
    std::string Current() {
        return config.Locked([](const ModelStore& store) { return store.current_agent; });
    }

    test::TempDir dir;
    app::AppContext context;
    CModelConfig config;
    SelectModelState state;
};

// The first apply unpacks and records "alpha.7z" in memory and in Config.ini. The second asks for
// "ALPHA.7Z", gets false and leaves the user's edit in place, so the name is matched without
// regard to case.
TEST_F(AgentTemplateTest, ATemplateIsUnpackedOnceWhateverItsLetterCase) {
    state.set_requested_agent("alpha.7z");
    EXPECT_TRUE(ApplyAgentTemplate(config, state, context));
    EXPECT_EQ(test::ReadFile(Workspace("AGENTS.md")), "alpha rules");
    EXPECT_EQ(Current(), "alpha.7z");
    EXPECT_EQ(platform::ini::ReadText(dir / "data/Config.ini", "Setting", "Agent", "", 64),
              "alpha.7z");

    test::WriteFile(Workspace("AGENTS.md"), "edited by the user");
    state.set_requested_agent("ALPHA.7Z");
    EXPECT_FALSE(ApplyAgentTemplate(config, state, context));
    EXPECT_EQ(test::ReadFile(Workspace("AGENTS.md")), "edited by the user");
}

TEST_F(AgentTemplateTest, MissingOrForeignArchivesChangeNothing) {
    state.set_requested_agent("alpha.7z");
    ASSERT_TRUE(ApplyAgentTemplate(config, state, context));
    // A missing archive, a name climbing out of the template folder, a name with a subfolder and
    // an empty name must each return false and keep "alpha.7z" as the current agent.
    for (const char* requested : {"absent.7z", "../alpha.7z", "sub/alpha.7z", ""}) {
        state.set_requested_agent(requested);
        EXPECT_FALSE(ApplyAgentTemplate(config, state, context)) << requested;
        EXPECT_EQ(Current(), "alpha.7z") << requested;
    }
}

// Applying beta after alpha adds NOTES.md while AGENTS.md keeps its text, so the workspace is not
// emptied between templates.
TEST_F(AgentTemplateTest, AnotherTemplateAddsItsFilesAndKeepsTheEarlierOnes) {
    MakeTemplate("beta.7z", "NOTES.md", "beta notes");
    state.set_requested_agent("alpha.7z");
    ASSERT_TRUE(ApplyAgentTemplate(config, state, context));
    state.set_requested_agent("beta.7z");
    EXPECT_TRUE(ApplyAgentTemplate(config, state, context));
    EXPECT_EQ(test::ReadFile(Workspace("NOTES.md")), "beta notes");
    EXPECT_EQ(test::ReadFile(Workspace("AGENTS.md")), "alpha rules");
    EXPECT_EQ(Current(), "beta.7z");
}

}  // namespace
}  // namespace lumbra::config
