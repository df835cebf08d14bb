#pragma once
// The network check of both programs' main menus: each hop the product
// needs (configuration server, object store, update server, the chosen
// provider, the gateway on loopback) is asked once through the proxy
// settings, and the dialog shows one line per hop: reachable and how long,
// or what failed and why. "Copy report" puts the plain-text report on the
// clipboard.

#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/base_window.h"
#include "config/model_config.h"
#include "provision/network_check.h"

namespace lumbra::dialogs {

class CNetworkCheckDlg : public app::MyBaseWindow {
  public:
    CNetworkCheckDlg(std::vector<provision::HopResult> results, std::string report)
        : results_(std::move(results)), report_(std::move(report)) {}

    void OnFinalMessage(ui::WindowHandle) override { delete this; }
    void OnClick(ui::TNotify& notify) override;
    std::string GetSkinFile() const override { return "dlg_network_check.xml"; }
    bool ResponseDefaultKeyEvent(int key) override {
        return ui::Window::ResponseDefaultKeyEvent(key);
    }
    void InitWindow() override;

  private:
    std::vector<provision::HopResult> results_;
    std::string report_;
};

// The hops of this program: addresses from the deployment settings, the
// object store's account and the chosen provider from `store`, and the
// gateway's own address. Hop names are the language's texts.
std::vector<provision::NetworkHop> ProductHops(const app::AppContext& context,
                                               const config::CModelConfig& store);

// One line per result in the current language.
std::string HopLines(const std::vector<provision::HopResult>& results);

// Checks the hops side by side, each within a few seconds, under a wait
// cursor over `owner`. The windows keep painting meanwhile; their input
// waits until the check is over.
std::vector<provision::HopResult> CheckProductHops(ui::WindowHandle owner,
                                                   const config::CModelConfig& store,
                                                   const provision::NetworkSettings& settings);

// Checks the hops at once (each within a few seconds, all side by side)
// and shows the dialog modally over `owner`.
void ShowNetworkCheckDialog(ui::WindowHandle owner,
                            const config::CModelConfig& store = config::ModelConfig());

// Shows the dialog for results already at hand.
void ShowNetworkCheckResults(ui::WindowHandle owner, std::vector<provision::HopResult> results,
                             const provision::NetworkSettings& settings);

}  // namespace lumbra::dialogs
