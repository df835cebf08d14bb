/*
 * Runs the network check. ProductHops assembles the named addresses, and CheckProductHops probes
 * them on parallel threads while the UI keeps painting. ShowNetworkCheckResults then opens a
 * dialog whose rich-edit field shows HopLines of the results. Its copy button places the
 * separately built plain-text report on the clipboard. The dialog holds both the results and the
 * report, and owns itself once shown.
 */
#include "dialogs/network_check_dlg.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/language_file.h"
#include "gateway/gateway_launch.h"
#include "gateway/gateway_network.h"
#include "gateway/gateway_port.h"
#include "ui/controls.h"
#include "ui/input_hold.h"
#include "ui/wait_cursor.h"

namespace lumbra::dialogs {
namespace {

constexpr long kHopTimeoutSeconds = 8;

std::string Text(const char* key) {
    return app::GetText(key, "UI");
}

// The text with its "%s" replaced by `value`.
std::string Filled(std::string text, const std::string& value) {
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

// Faults without a case of their own fall through to the generic connect text; a certificate fault
// with no issuer shows "?".
std::string FailureLine(const provision::TransferFailure& failure) {
    switch (failure.fault) {
        case provision::TransferFault::ProxyRefused:
            return Text("NetFailProxy");
        case provision::TransferFault::Certificate:
            return Filled(Text("NetFailCertificate"),
                          failure.issuer.empty() ? std::string("?") : failure.issuer);
        case provision::TransferFault::NameNotResolved:
            return Text("NetFailName");
        case provision::TransferFault::Timeout:
            return Text("NetFailTimeout");
        default:
            break;
    }
    return Text("NetFailConnect");
}

}  // namespace

std::vector<provision::NetworkHop> ProductHops(const app::AppContext& context,
                                               const config::CModelConfig& store) {
    // Account and provider base URL are read together in one Locked call.
    const auto [account, provider] = store.Locked([](const config::ModelStore& data) {
        const config::ProviderInfo* chosen = data.Provider(data.selected_provider);
        return std::pair{data.account_id, chosen != nullptr ? chosen->base_url : std::string()};
    });
    // Where the gateway actually sends the chat; the selection of a store
    // that was never loaded (Parlette's) names nothing.
    std::string provider_address =
        config::PrimaryProviderAddressOfFile(config::GatewayConfigFile(context.data_folder));
    // The gateway's configuration file wins; the store's selected provider is used only when that
    // file names no address.
    if (provider_address.empty()) {
        provider_address = provider;
    }
    std::string object_store = context.deployment.object_store_endpoint_form;
    // With a "%s" in the form, an empty account empties the whole address; without one, the form
    // is used unchanged.
    if (const auto at = object_store.find("%s"); at != std::string::npos) {
        object_store = account.empty() ? std::string() : object_store.replace(at, 2, account);
    }
    return {
        {Text("NetHopConfig"), context.deployment.config_server_base},
        {Text("NetHopStore"), object_store},
        {Text("NetHopUpdate"), context.deployment.update_server},
        {Text("NetHopProvider"), provider_address},
        {Text("NetHopGateway"), config::GatewayProbeUrl()},
    };
}

// Each line is "<hop name>: " followed by one of three texts: not set; reachable, with the count
// of `took` in the text's "%s"; or the failure line. Every line ends with a newline.
std::string HopLines(const std::vector<provision::HopResult>& results) {
    std::string lines;
    for (const provision::HopResult& result : results) {
        lines += result.hop.name + ": ";
        if (result.not_configured) {
            lines += Text("NetNotSet");
        } else if (result.reachable) {
            lines += Filled(Text("NetReachable"), std::to_string(result.took.count()));
        } else {
            lines += FailureLine(result.failure);
        }
        lines += "\n";
    }
    return lines;
}

void CNetworkCheckDlg::InitWindow() {
    if (auto* report = FindControlAs<ui::RichEdit>("report")) {
        report->SetText(HopLines(results_));
    }
}

void CNetworkCheckDlg::OnClick(ui::TNotify& notify) {
    if (notify.sender == nullptr) {
        return;
    }
    const std::string& name = notify.sender->name();
    if (name == "btnCopy") {
        // Copies the report given at construction, not the lines shown in the window.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), report_.c_str(),
                               static_cast<gint>(report_.size()));
    } else if (name == "btnNo" || name == "btnClose") {
        Close();
    }
}

void ShowNetworkCheckResults(ui::WindowHandle owner, std::vector<provision::HopResult> results,
                             const provision::NetworkSettings& settings) {
    // The report is built before `results` is moved into the dialog.
    std::string report = provision::NetworkCheckReport(results, settings);
    auto dialog = std::make_unique<CNetworkCheckDlg>(std::move(results), std::move(report));
    if (!dialog->Create(owner, "", ui::kDialogStyle)) {
        return;
    }
    CNetworkCheckDlg* shown = dialog.release();  // deletes itself with its window
    shown->CenterWindow();
    shown->ShowModal();
}

std::vector<provision::HopResult> CheckProductHops(ui::WindowHandle owner,
                                                   const config::CModelConfig& store,
                                                   const provision::NetworkSettings& settings) {
    const ui::WaitCursor wait(owner);
    std::vector<std::future<provision::HopResult>> pending;
    for (const provision::NetworkHop& hop : ProductHops(app::App(), store)) {
        // Each task captures its own copy of the hop and the settings, so it does not depend on
        // the loop variable or the caller's objects.
        pending.push_back(std::async(std::launch::async, [hop, settings] {
            return provision::CheckHop(hop, settings, kHopTimeoutSeconds);
        }));
    }
    // The windows keep painting while the hops answer; only input waits.
    ui::WaitWithInputHeld([&pending] {
        for (const auto& result : pending) {
            // A zero wait only polls; the first pending hop ends this pass.
            if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                return false;
            }
        }
        return true;
    });
    std::vector<provision::HopResult> results;
    results.reserve(pending.size());
    // Results come out in hop order, since the futures were collected in that order.
    for (auto& result : pending) {
        results.push_back(result.get());
    }
    return results;
}

void ShowNetworkCheckDialog(ui::WindowHandle owner, const config::CModelConfig& store) {
    // One reading of the settings drives both the checks and the report.
    const provision::NetworkSettings settings = provision::CurrentNetworkSettings();
    ShowNetworkCheckResults(owner, CheckProductHops(owner, store, settings), settings);
}

}  // namespace lumbra::dialogs
