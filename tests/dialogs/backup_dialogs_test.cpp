// Backup, restore and the profile switcher with real windows, in English and
// right to left in Arabic: the passphrase asked twice, a refused backup
// said in the user's language with nothing of the data folder changed, and
// the profiles named and checked in both programs' menus. Pictures of each
// go into the build's screenshots/ folder.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <map>

#include "app/language_file.h"
#include "app/message_dialog.h"
#include "app/startup.h"
#include "backup/backup_reader.h"
#include "dialog_test_support.h"
#include "dialogs/backup_flow.h"
#include "dialogs/passphrase_dlg.h"
#include "dialogs/profile_menu.h"
#include "dialogs/profiles_dlg.h"
#include "platform/gobject_ptr.h"
#include "profiles/profile_list.h"
#include "profiles/profile_paths.h"
#include "ui/folder_chooser.h"
#include "ui/menu.h"

namespace lumbra::dialogs {
namespace {

namespace fs = std::filesystem;

// Maps every path under root to its file contents, or to "<dir>" for a folder, so two snapshots
// are equal only if nothing was added, removed or changed. The error_code overloads end the walk
// quietly, so a missing root gives an empty map.
std::map<std::string, std::string> TreeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(root, error);
         !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        tree[walk->path().string()] =
            walk->is_regular_file() ? test::ReadFile(walk->path().string()) : "<dir>";
    }
    return tree;
}

// The visible pop-up windows (an open menu and its submenu) pictured
// together, as the screen shows them.
bool SaveOpenMenus(const std::string& out) {
    // Only popup toplevels that are visible and realized count, and their frame rectangles are
    // merged into one box.
    GdkRectangle box{0, 0, 0, 0};
    bool any = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP ||
            !gtk_widget_get_visible(window) || gtk_widget_get_window(window) == nullptr) {
            continue;
        }
        GdkRectangle frame;
        gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
        if (!any) {
            box = frame;
        } else {
            gdk_rectangle_union(&box, &frame, &box);
        }
        any = true;
    }
    g_list_free(toplevels);
    if (!any) {
        return false;
    }
    // The box is grabbed from the root window, so the picture holds whatever the screen shows
    // there. The function returns false when no menu is open, or when the grab or the save fails.
    platform::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_get_from_window(
        gdk_get_default_root_window(), box.x, box.y, box.width, box.height));
    return picture && gdk_pixbuf_save(picture.get(), out.c_str(), "png", nullptr, nullptr);
}

// Selects the menu item showing `text` in an open menu, which opens its
// submenu as a pointer resting on it would.
bool OpenSubmenu(const std::string& text) {
    bool opened = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr && !opened; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        // A menu popup holds its menu shell as its single child; other windows are skipped.
        GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP ||
            !gtk_widget_get_visible(window) || child == nullptr || !GTK_IS_MENU_SHELL(child)) {
            continue;
        }
        GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* entry = entries; entry != nullptr; entry = entry->next) {
            GtkWidget* menu_item = GTK_WIDGET(entry->data);
            // Only items with a submenu match, and the label must equal the text exactly, so the
            // caller passes the translated text the menu shows.
            if (GTK_IS_MENU_ITEM(menu_item) &&
                gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu_item)) != nullptr &&
                text == gtk_menu_item_get_label(GTK_MENU_ITEM(menu_item))) {
                // Selecting the item opens its submenu without a pointer event.
                gtk_menu_shell_select_item(GTK_MENU_SHELL(child), menu_item);
                opened = true;
                break;
            }
        }
        g_list_free(entries);
    }
    g_list_free(toplevels);
    return opened;
}

class BackupDialogsTest : public test::DialogTest {
  protected:
    // Gives the data folder a workspace, a config and one conversation file, so a backup has
    // gateway files to include and the restore test has contents to compare.
    void SetUp() override {
        test::DialogTest::SetUp();
        fs::create_directories(SCREENSHOTS_DIR);
        fs::create_directories(data / ".kestrune/workspace");
        fs::create_directories(data / ".kestrune/conversations");
        test::WriteFile(data / ".kestrune/kestrune.json", "{\"gateway\":{\"port\":18789}}");
        test::WriteFile(data / ".kestrune/conversations/c1.json", "{\"id\":\"c1\"}");
    }
    std::string Shot(const std::string& name, const std::string& suffix) const {
        return std::string(SCREENSHOTS_DIR "/") + name + "_" + suffix + ".png";
    }
};

TEST_F(BackupDialogsTest, ThePassphraseIsAskedTwiceAndTheBackupHoldsTheKeysSealed) {
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        // Each language writes to its own folder, so the count of written files below covers only
        // this run.
        const std::string folder = data / ("backups-" + suffix);
        fs::create_directories(folder);
        std::vector<std::string> messages;
        bool pictured = false;
        // Message boxes are recorded and closed; any other modal window is the passphrase dialog.
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            if (auto* message = dynamic_cast<app::CMessageDlg*>(&dialog)) {
                messages.push_back(message->FindControl("context")->GetText());
                message->FindControlAs<ui::Button>("btnClose")->Click();
                return;
            }
            test::WaitUntilShown(*dialog.FindControl("btnSave"));
            EXPECT_FALSE(dialog.FindControl("btnRestore")->IsVisible());
            // Two that differ are refused, and the dialog stays.
            dialog.FindControl("edtPassphrase")->SetText("horse battery");
            // The mismatched pair raises the BackupMismatch box, which the hook closes. The dialog
            // stays open for the corrected second try.
            dialog.FindControl("edtPassphraseAgain")->SetText("horse batery");
            dialog.FindControlAs<ui::Button>("btnSave")->Click();
            dialog.FindControl("edtPassphraseAgain")->SetText("horse battery");
            Pump(300);
            pictured = test::SaveWindowPicture(dialog, Shot("backup-passphrase", suffix));
            dialog.FindControlAs<ui::Button>("btnSave")->Click();
        });
        // Answers the next folder chooser the flow opens, so nothing waits for the user.
        ui::SetNextFolderAnswer(folder);
        BackUpActiveProfile(0);
        ui::Window::SetModalHook(nullptr);
        EXPECT_TRUE(pictured);
        // Two boxes are expected: the mismatch, then a confirmation whose text contains the
        // written file's path.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], app::GetText("BackupMismatch", "Message"));
        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(folder)) {
            written.push_back(entry.path());
        }
        ASSERT_EQ(written.size(), 1u);
        EXPECT_NE(messages[1].find(written[0].string()), std::string::npos) << messages[1];
        // Reading the backup with the same passphrase must verify it, open the sealed secrets and
        // list the conversation file.
        const backup::VerifiedBackup verified =
            backup::ReadBackup(written[0].string(), std::string("horse battery"));
        EXPECT_TRUE(verified.ok()) << verified.problem;
        EXPECT_TRUE(verified.secrets_opened);
        EXPECT_TRUE(verified.gateway_files.contains("conversations/c1.json"));
    }
}

TEST_F(BackupDialogsTest, ARefusedBackupIsSaidInTheUsersLanguageAndChangesNothing) {
    // Placed outside the data folder, so the snapshots of data do not include it. It starts like a
    // ZIP archive but is not one.
    const std::string bad = data / "../damaged.lkbackup";
    test::WriteFile(bad, "PK\x03\x04 not really an archive");
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        const auto before = TreeOf(data.path());
        std::string shown;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            auto* message = dynamic_cast<app::CMessageDlg*>(&dialog);
            // An ASSERT here leaves only the hook lambda, not the test.
            ASSERT_NE(message, nullptr);
            test::WaitUntilShown(*dialog.FindControl("btnClose"));
            Pump(300);
            EXPECT_TRUE(test::SaveWindowPicture(dialog, Shot("backup-restore-refused", suffix)));
            shown = message->FindControl("context")->GetText();
            message->FindControlAs<ui::Button>("btnClose")->Click();
        });
        bool switched = false;
        ui::SetNextFolderAnswer(bad);
        // The callback would report a switch to a restored profile; it must not run when the
        // restore is refused.
        RestoreFromBackup(0, [&](const std::string&) { switched = true; });
        ui::Window::SetModalHook(nullptr);
        EXPECT_EQ(shown, app::FormatText(app::GetText("RestoreRefused", "Message"),
                                         app::GetText("RestoreWhyNotBackup", "Message")));
        EXPECT_FALSE(switched);
        // The whole data folder, file contents included, must be unchanged.
        EXPECT_EQ(TreeOf(data.path()), before);
    }
}

TEST_F(BackupDialogsTest, TheMenusNameTheProfilesAndCheckTheOneInUse) {
    // The names contain an em dash, so the menu items must show non-ASCII text.
    const auto work = profiles::CreateProfile(data.path(), "Work — Anthropic");
    const auto home = profiles::CreateProfile(data.path(), "Home — Demo");
    ASSERT_TRUE(work && home);
    ASSERT_TRUE(profiles::SetActiveProfile(data.path(), work->id));
    // A visible owner window for the popup menus.
    test::RecordingWindow window("ProfileMenuOwner", "dlg_message.xml");
    ASSERT_TRUE(window.Create(0, "", ui::WS_VISIBLE, 0, 0, 480, 520));
    for (const std::string suffix : {"en", "ar"}) {
        UseLanguage(suffix);
        // Corvane's menu, then Parlette's, each from its own pack.
        for (const std::string program : {"corvane", "parlette"}) {
            SCOPED_TRACE(suffix + " " + program);
            // The pack depends on program and language, for example skin_chat_ar.skin for Parlette
            // in Arabic.
            UsePack((program == "corvane" ? "skin_" : "skin_chat_") + suffix + ".skin");
            auto menu = ui::MenuWindow::Popup(window, "main_menu.xml", 0, 0,
                                              std::make_shared<ui::MenuCheckMap>());
            ASSERT_NE(menu, nullptr);
            // Offered only while an earlier version is kept; none is here.
            menu->SetItemVisible("menuGoBack", false);
            // Slot 0 shows the ProfileFirst text, then the created profiles in creation order;
            // unused slots are hidden. The active profile, work, is the one checked.
            PrepareProfileItems(*menu, data.path());
            EXPECT_EQ(menu->ItemText("menuProfile0"), app::GetText("ProfileFirst", "UI"));
            EXPECT_EQ(menu->ItemText("menuProfile1"), "Work — Anthropic");
            EXPECT_EQ(menu->ItemText("menuProfile2"), "Home — Demo");
            EXPECT_FALSE(menu->IsItemVisible("menuProfile3"));
            EXPECT_TRUE(menu->IsChecked("menuProfile1"));
            EXPECT_FALSE(menu->IsChecked("menuProfile0"));
            Pump(200);
            // The submenu is found by its shown label, which differs between languages.
            ASSERT_TRUE(OpenSubmenu(menu->ItemText("menuProfiles")));
            Pump(600);
            EXPECT_TRUE(SaveOpenMenus(Shot("backup-profile-switcher-" + program, suffix)));
            ui::MenuCommand command;
            command.name = "menuProfile2";
            command.user_data = kProfileItemData;
            // ProfileOfItem turns an item's name together with kProfileItemData into a profile id;
            // slot 2 is home.
            EXPECT_EQ(ProfileOfItem(command, data.path()), home->id);
            // Destroying the menu and pumping the loop closes its popups before the next pack is
            // tried.
            menu.reset();
            Pump(100);
        }
    }
    window.DestroyWindow();
}

TEST_F(BackupDialogsTest, TheProfileManagerRenamesDuplicatesAndDeletesOnlyWhatItMay) {
    const auto work = profiles::CreateProfile(data.path(), "Work");
    const auto spare = profiles::CreateProfile(data.path(), "Spare");
    ASSERT_TRUE(work && spare);
    ASSERT_TRUE(profiles::SetActiveProfile(data.path(), work->id));
    // Gives work a config file, so its duplicate's copied config can be compared below.
    test::WriteFile(profiles::PathsOf(data.path(), work->id).ConfigFile(), "{}");
    for (const std::string suffix : {"en", "ar"}) {
        SCOPED_TRACE(suffix);
        UseLanguage(suffix);
        std::vector<std::string> messages;
        bool agree = false;
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            if (auto* message = dynamic_cast<app::CMessageDlg*>(&dialog)) {
                messages.push_back(message->FindControl("context")->GetText());
                // `agree` decides whether a box is answered yes; it is set only before the last
                // delete.
                message->FindControlAs<ui::Button>(agree ? "btnYes" : "btnClose")->Click();
                return;
            }
            test::WaitUntilShown(*dialog.FindControl("btnRename"));
            Pump(300);
            EXPECT_TRUE(test::SaveWindowPicture(dialog, Shot("backup-profile-manager", suffix)));
            // In Arabic only the picture is taken, and the dialog is dismissed with btnNo.
            if (suffix != "en") {
                dialog.FindControlAs<ui::Button>("btnNo")->Click();
                return;
            }
            const auto choose = [&](int slot) {
                dialog.FindControlAs<ui::Option>("optProfile" + std::to_string(slot))
                    ->Selected(true);
            };
            // The one in use (chosen at the start) is not deleted.
            dialog.FindControlAs<ui::Button>("btnDelete")->Click();
            // Slot 0 is the first profile, whose deletion is refused with ProfileDeleteFirst.
            choose(0);
            dialog.FindControlAs<ui::Button>("btnDelete")->Click();
            // Slot 2 is spare, which is renamed to "Spare room".
            choose(2);
            dialog.FindControl("edtProfileName")->SetText("Spare room");
            dialog.FindControlAs<ui::Button>("btnRename")->Click();
            choose(1);
            // Duplicating work adds its copy after "Spare room", so slot 2 still holds "Spare
            // room".
            dialog.FindControlAs<ui::Button>("btnDuplicate")->Click();
            choose(2);
            agree = true;
            // With `agree` set, the confirm box naming "Spare room" is answered yes and that
            // profile's folder is removed.
            dialog.FindControlAs<ui::Button>("btnDelete")->Click();
            dialog.FindControlAs<ui::Button>("btnNo")->Click();
        });
        ShowProfilesDialog(0);
        ui::Window::SetModalHook(nullptr);
        if (suffix != "en") {
            continue;
        }
        // Three boxes: the two refusals, then the delete confirmation.
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], app::GetText("ProfileDeleteActive", "Message"));
        EXPECT_EQ(messages[1], app::GetText("ProfileDeleteFirst", "Message"));
        EXPECT_EQ(messages[2],
                  app::FormatText(app::GetText("ProfileDeleteConfirm", "Message"), "Spare room"));
        const auto list = profiles::ListProfiles(data.path());
        // What remains is the first profile, work and work's copy, which carries work's config.
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1].id, work->id);
        EXPECT_EQ(list[2].name, app::FormatText(app::GetText("ProfileCopyName", "UI"), "Work"));
        EXPECT_EQ(test::ReadFile(profiles::PathsOf(data.path(), list[2].id).ConfigFile()), "{}");
        EXPECT_FALSE(fs::exists(profiles::PathsOf(data.path(), spare->id).root));
    }
}

}  // namespace
}  // namespace lumbra::dialogs
