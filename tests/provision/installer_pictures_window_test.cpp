// Pictures of the installer dialog in the middle of a download, in a left-
// to-right and a right-to-left language and one with its own script, so
// people can look at the dialog as users see it. The pictures go to the
// build folder's screenshots/ folder.

#include <gtk/gtk.h>

#include "clipped_labels.h"
#include "installer_test_fixture.h"
#include "platform/gobject_ptr.h"
#include "provision/bundle_urls.h"
#include "ui/dpi.h"

namespace lumbra::provision::test {
namespace {

TEST_F(InstallerTest, PicturesDuringADownload) {
    MakeBundle("plugin.7z", true);
    server.SetPace(15);
    fs::create_directories(SCREENSHOTS_DIR);
    for (const std::string suffix : {"en", "ar", "jp"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        views.clear();
        const std::string out =
            std::string(SCREENSHOTS_DIR "/installer_downloading_") + suffix + ".png";
        fs::remove(out);
        bool right_to_left = false;
        bool taken = false;
        on_view = [&](const InstallerView& view) {
            if (taken || view.bar < 50) {  // by then the pace is known
                return;
            }
            taken = true;
            ui::Dispatch([&] {
                Pump(300);  // drawn as the user sees it
                if (ui::Window* dialog = Dialog()) {
                    right_to_left = gtk_widget_get_direction(GTK_WIDGET(dialog->gtk_window())) ==
                                    GTK_TEXT_DIR_RTL;
                    EXPECT_TRUE(lumbra::test::SaveWindowPicture(*dialog, out));
                }
                ClickSoon("btnStop");
            });
        };
        RunInstaller(BundleUrl("plugin.7z"), access);

        ASSERT_TRUE(taken);
        ASSERT_FALSE(views.empty());
        EXPECT_EQ(views.front().hint, SkinText(suffix, "InstallDownloading"));
        EXPECT_EQ(right_to_left, suffix == "ar");
        EXPECT_TRUE(fs::exists(out));
    }
}

// At one and a half times the desktop's text size the dialog grows with its
// text: nothing of it is cut off in any of the three scripts.
TEST_F(InstallerTest, NothingIsCutOffAtOneAndAHalfTimesTheTextSize) {
    MakeBundle("plugin.7z", true);
    server.SetPace(15);
    const lumbra::test::ScopedTextScale larger(1.5);
    ASSERT_EQ(ui::ScalePercent(), 150);
    for (const std::string suffix : {"en", "ar", "jp"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        std::vector<std::string> clipped{"never looked"};
        on_view = [&](const InstallerView& view) {
            if (view.bar < 10 || clipped != std::vector<std::string>{"never looked"}) {
                return;
            }
            clipped.clear();
            ui::Dispatch([&] {
                Pump(100);  // laid out at its size
                if (ui::Window* dialog = Dialog()) {
                    clipped = lumbra::test::ClippedLabels(GTK_WIDGET(dialog->gtk_window()));
                }
                ClickSoon("btnStop");
            });
        };
        RunInstaller(BundleUrl("plugin.7z"), access);
        EXPECT_EQ(clipped, std::vector<std::string>()) << "cut off";
    }
}

}  // namespace
}  // namespace lumbra::provision::test
