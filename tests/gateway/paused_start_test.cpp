// Corvane's deployment and repair with a gateway the user paused in
// Parlette: each asks before it starts it, starts it only on Yes (which
// ends the pause), and leaves it stopped and paused on No.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/language_file.h"
#include "app/startup.h"
#include "gateway/gateway_pause.h"
#include "gateway/gateway_record.h"
#include "gateway/repair_installation.h"
#include "platform/process_list.h"
#include "select_model_test_fixture.h"

namespace lumbra::config::test {
namespace {

std::string Question() {
    return app::GetText("PausedStartNow", "Message");
}

TEST_F(SelectModelTest, ADeploymentAsksBeforeStartingAPausedGateway) {
    const std::string data = root + "/data";
    ASSERT_EQ(Select(Request(0, 0)), 1);
    ASSERT_NE(Gateway(), 0);

    ASSERT_TRUE(gateway::SetPaused(data, true));
    EXPECT_EQ(Gateway(), 0) << "pausing stops the recorded gateway";

    struct Case {
        const char* label;
        bool decline;
        int outcome;
        bool paused_after;
    };
    // No first: the pause must survive it for Yes to have one to end.
    const Case cases[] = {{"No", true, -1, true}, {"Yes", false, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        messages.clear();
        decline = c.decline;
        EXPECT_EQ(Select(Request(0, 1)), c.outcome);
        EXPECT_EQ(messages, std::vector<std::string>{Question()});
        EXPECT_EQ(gateway::IsPaused(data), c.paused_after);
        EXPECT_EQ(Gateway() != 0, !c.paused_after);
    }
    // Not paused any more: no question.
    messages.clear();
    EXPECT_EQ(Select(Request(0, 0)), 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(SelectModelTest, ARepairOfAPausedInstallationRestoresFilesButStartsNothingOnNo) {
    const std::string data = root + "/data";
    ASSERT_EQ(Select(Request(0, 0)), 1);
    ASSERT_TRUE(gateway::SetPaused(data, true));
    ASSERT_EQ(Gateway(), 0);
    const std::string deleted = Plugin() + "/node_modules/kestrune/src/server.mjs";
    const std::string deleted_text = ReadFile(deleted);
    fs::remove(deleted);

    // No to the pause's question only: the reinstall goes on as ever.
    std::vector<std::string> asked;
    ui::Window::SetModalHook([&](ui::Window& window) {
        if (auto* message = dynamic_cast<app::CMessageDlg*>(&window)) {
            const std::string text = message->FindControl("context")->GetText();
            asked.push_back(text);
            message->FindControlAs<ui::Button>(text == Question() ? "btnClose" : "btnYes")->Click();
        }
    });
    const RepairResult result = RepairInstallation(Main());
    EXPECT_EQ(result.outcome, RepairOutcome::RepairedPaused);
    EXPECT_EQ(ReadFile(deleted), deleted_text);
    EXPECT_EQ(Gateway(), 0);
    EXPECT_TRUE(gateway::IsPaused(data));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), Question()), 1);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(),
              app::FormatText(app::GetText("RepairDonePaused", "Message"), std::to_string(1)));
}

}  // namespace
}  // namespace lumbra::config::test
