#pragma once
// The support bundle's preview: the files the archive will hold, one a line
// with its size; "Save" asks for a folder and writes the archive there.

#include <string>
#include <vector>

#include "app/base_window.h"
#include "dialogs/support_bundle.h"

namespace lumbra::dialogs {

class CSupportBundleDlg : public app::MyBaseWindow {
  public:
    explicit CSupportBundleDlg(std::vector<BundleItem> items) : items_(std::move(items)) {}

    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_support_bundle.xml"; }
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;

  private:
    std::vector<BundleItem> items_;
};

// "LumbraKestrune-support-<YYYYMMDD-HHMMSS>.zip" in `folder`.
std::string SupportBundlePath(const std::string& folder);

// Runs the network check, collects the bundle and shows its preview
// modally over `owner`.
void ShowSupportBundleDialog(ui::WindowHandle owner,
                             const config::CModelConfig& store = config::ModelConfig());

// Shows the preview of files already collected.
void ShowSupportBundlePreview(ui::WindowHandle owner, std::vector<BundleItem> items);

}  // namespace lumbra::dialogs
