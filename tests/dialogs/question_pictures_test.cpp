// Pictures of the questions the changed commands ask, left to right and
// right to left, into the build's screenshots/ folder: the reset question
// (its safe answer, No, the default) and where a support bundle was saved.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/language_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "dialog_test_support.h"

namespace lumbra::dialogs {
namespace {

class QuestionPicturesTest : public test::DialogTest {};

TEST_F(QuestionPicturesTest, TheResetQuestionAndTheSavedBundle) {
    std::filesystem::create_directories(SCREENSHOTS_DIR);
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        struct Question {
            std::string name;
            std::string text;
            int style;
        };
        const Question questions[] = {
            {"reset_question",
             app::GetText("ResetEnv", "Message"),
             app::MB_YESNO | app::MB_DEFBUTTON2 | app::MB_ICONWARNING},
            {"support_bundle_saved",
             app::FormatText(app::GetText("SupportBundleSaved", "Message"),
                             "/home/ana/Documents/lumbra-support-20261214-0455.zip"),
             app::MB_YESNO | app::MB_ICONINFORMATION},
        };
        for (const Question& question : questions) {
            const std::string out =
                std::string(SCREENSHOTS_DIR "/") + question.name + "_" + suffix + ".png";
            std::filesystem::remove(out);
            ui::Window::SetModalHook([&](ui::Window& dialog) {
                test::WaitUntilShown(*dialog.FindControl("btnClose"));
                Pump(200);
                EXPECT_TRUE(lumbra::test::SaveWindowPicture(dialog, out));
                dialog.FindControlAs<ui::Button>("btnClose")->Click();
            });
            EXPECT_EQ(app::ShowMessage(0, question.text, app::GetText("Title", "Message"),
                                       question.style, false),
                      app::IDNO);
            ui::Window::SetModalHook(nullptr);
            EXPECT_TRUE(std::filesystem::exists(out)) << out;
        }
    }
}

}  // namespace
}  // namespace lumbra::dialogs
