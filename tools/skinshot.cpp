// Writes a PNG picture of one layout of a built skin pack, shown in a real
// window, so that people can look at every layout in every language.
//
//   skinshot --dist build/dist --program corvane|parlette --suffix de
//            --layout skin.xml --out picture.png
//
// Needs a display (./dev screenshot runs it under xvfb-run). The message
// dialog is shown with a sample question of the pack's language; the main
// menu is opened on an empty window and the menu itself is pictured.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/language_table.h"
#include "app/message_dialog.h"
#include "platform/gobject_ptr.h"
#include "ui/menu.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace {

using namespace lumbra;

class LayoutWindow : public ui::Window {
  public:
    explicit LayoutWindow(std::string layout) : layout_(std::move(layout)) {}
    std::string GetWindowClassName() const override { return "SkinShotWnd"; }
    std::string GetSkinFile() const override { return layout_; }

  private:
    std::string layout_;
};

bool Save(GdkWindow* window, const std::string& out) {
    const int width = gdk_window_get_width(window);
    const int height = gdk_window_get_height(window);
    platform::GObjectPtr<GdkPixbuf> picture(
        gdk_pixbuf_get_from_window(window, 0, 0, width, height));
    return picture && gdk_pixbuf_save(picture.get(), out.c_str(), "png", nullptr, nullptr);
}

void Settle() {
    ui::PumpEventsUntil([] { return false; }, 400);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dist = "build/dist";
    std::string program = "corvane";
    std::string suffix = "en";
    std::string layout = "skin.xml";
    std::string out = "layout.png";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--dist") {
            dist = value;
        } else if (key == "--program") {
            program = value;
        } else if (key == "--suffix") {
            suffix = value;
        } else if (key == "--layout") {
            layout = value;
        } else if (key == "--out") {
            out = value;
        }
    }
    if (!ui::InitializeUiThread()) {
        std::fprintf(stderr, "skinshot: no display\n");
        return 1;
    }
    app::AppContext& context = app::App();
    context.program =
        program == "parlette" ? app::ProgramKind::Parlette : app::ProgramKind::Corvane;
    context.program_folder = dist;
    context.deployment = app::LoadDeploymentSettings(dist + "/deployment.ini");
    for (const app::LanguageRow& row : app::LanguageRows()) {
        if (row.skin_suffix == suffix && row.code != app::kSimplifiedChinese) {
            context.language_code = row.code;
        }
    }
    const std::string pack = (program == "parlette" ? "skin_chat_" : "skin_") + suffix + ".skin";
    ui::SetSkinFolder(dist + "/skin");
    ui::SetResourceZip(pack, context.deployment.skin_password.reveal());

    bool saved = false;
    if (layout == "dlg_message.xml") {
        ui::Window::SetModalHook([&](ui::Window& dialog) {
            Settle();
            saved = Save(gtk_widget_get_window(GTK_WIDGET(dialog.gtk_window())), out);
            dialog.Close(app::IDNO);
        });
        app::ShowMessage(0, app::GetText("RestartApp", "Message"), app::GetText("Title", "Message"),
                         app::MB_YESNO | app::MB_ICONINFORMATION, false);
    } else if (layout == "main_menu.xml") {
        LayoutWindow window("dlg_message.xml");
        if (window.Create(0, "", ui::WS_VISIBLE, 0, 0, 320, 480)) {
            Settle();
            auto menu = ui::MenuWindow::Popup(window, layout, 0, 0, nullptr);
            Settle();
            // The open menu lives in a pop-up window of its own.
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* item = toplevels; item != nullptr && menu; item = item->next) {
                GtkWidget* candidate = GTK_WIDGET(item->data);
                if (gtk_window_get_window_type(GTK_WINDOW(candidate)) == GTK_WINDOW_POPUP &&
                    gtk_widget_get_visible(candidate)) {
                    saved = Save(gtk_widget_get_window(candidate), out);
                }
            }
            g_list_free(toplevels);
            menu.reset();
            window.DestroyWindow();
        }
    } else {
        LayoutWindow window(layout);
        if (window.Create(0, "", ui::WS_VISIBLE)) {
            if (ui::Control* title = window.FindControl("txtProduct")) {
                title->SetText(
                    app::GetText(program == "parlette" ? "ProductName2" : "ProductName", "UI") +
                    "  1.05");
            }
            // A caption the layout leaves empty is the program's to fill.
            if (ui::Control* caption = window.FindControl("caption");
                caption != nullptr && caption->GetText().empty()) {
                caption->SetText(app::GetText("Title", "Message"));
            }
            // The about dialog's texts come from the program as well.
            const std::pair<const char*, std::string> samples[] = {
                {"ProductName",
                 app::GetText(program == "parlette" ? "ProductName2" : "ProductName", "UI")},
                {"LabelVersion", "1.0.5.0"},
                {"buttonSite", context.deployment.product_site},
            };
            for (const auto& [name, text] : samples) {
                if (ui::Control* control = window.FindControl(name)) {
                    control->SetText(text);
                }
            }
            Settle();
            saved = Save(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())), out);
            window.DestroyWindow();
        }
    }
    if (!saved) {
        std::fprintf(stderr, "skinshot: could not picture %s of %s\n", layout.c_str(),
                     pack.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
