#include "deployer/script_bridge.h"

#include <json/writer.h>

#include <cstdlib>
#include <optional>

#include "app/app_context.h"
#include "app/language_file.h"
#include "app/message_dialog.h"
#include "app/settings_policy.h"
#include "app/web_page.h"
#include "config/local_server.h"
#include "config/model_config.h"
#include "config/page_catalog.h"
#include "config/select_model_worker.h"
#include "config/server_config_fetch.h"
#include "deployer/main_window.h"
#include "deployer/parlette_launch.h"
#include "ui/window.h"
#include "ui/window_registry.h"
#include "web/wke/control/wke_engine.h"

namespace lumbra::deployer {
namespace {

const ui::WkeEntryPoints& Wke() {
    return ui::Wke();
}

int IntArgument(jsExecState es, int index) {
    return Wke().jsToInt(es, Wke().jsArg(es, index));
}

std::string TextArgument(jsExecState es, int index) {
    const char* text = Wke().jsToString(es, Wke().jsArg(es, index));
    return text != nullptr ? text : "";
}

// Every native runs inside the engine's call from page script: nothing may
// escape it.
template <typename F>
jsValue Guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return Wke().jsUndefined();
    }
}

jsValue FunInit(jsExecState) {
    return Guarded([] { return Wke().jsInt(config::FunInit(config::ModelConfig())); });
}

jsValue FunGetModelConfig(jsExecState es) {
    return Guarded([es] {
        return Wke().jsString(es, config::FunGetModelConfig(config::ModelConfig()).c_str());
    });
}

jsValue FunGetAgentConfig(jsExecState es) {
    return Guarded([es] {
        return Wke().jsString(es, config::FunGetAgentConfig(config::ModelConfig()).c_str());
    });
}

// The provider or model the organisation's policy locks; none when it
// locks neither.
std::optional<int> LockedChoice(const app::IntSetting& setting) {
    const app::AppContext& context = app::App();
    if (!app::PolicyLocks(context, setting)) {
        return std::nullopt;
    }
    return app::ReadSetting(context, setting);
}

// What the page must not let the user change, as JSON text:
// {"message": the words to show beside it, "provider": index or -1,
//  "model": index or -1, "agent": whether the template is locked,
//  "localServer": whether the local server's address is}. The locked
// template is the one the catalog list marks as selected, the locked
// address the one Fun_LocalServer answers with for an empty request.
jsValue FunGetPolicy(jsExecState es) {
    return Guarded([es] {
        Json::Value answer(Json::objectValue);
        answer["message"] = app::GetText("ManagedByOrganisation", "UI");
        answer["provider"] = LockedChoice(app::settings::kSelectedProvider).value_or(-1);
        answer["model"] = LockedChoice(app::settings::kSelectedModel).value_or(-1);
        answer["agent"] = app::PolicyLocks(app::App(), app::settings::kCurrentAgent);
        answer["localServer"] = app::PolicyLocks(app::App(), app::settings::kLocalServerUrl);
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Wke().jsString(es, Json::writeString(writer, answer).c_str());
    });
}

jsValue FunSelectModel(jsExecState es) {
    return Guarded([es] {
        // The page offers nothing else while a choice is locked; a request
        // for something else starts nothing.
        const auto provider = LockedChoice(app::settings::kSelectedProvider);
        const auto model = LockedChoice(app::settings::kSelectedModel);
        if ((provider && *provider != IntArgument(es, 0)) ||
            (model && *model != IntArgument(es, 1))) {
            return Wke().jsInt(0);
        }
        config::SelectModelRequest request;
        request.provider_index = std::to_string(IntArgument(es, 0));
        request.model_index = std::to_string(IntArgument(es, 1));
        request.custom_model_id = TextArgument(es, 2);
        request.endpoint_id = TextArgument(es, 3);
        request.api_key = TextArgument(es, 4);
        request.input_price = TextArgument(es, 5);
        request.output_price = TextArgument(es, 6);
        config::SelectModelWorker().Start(std::move(request), MainWindowHandle());
        return Wke().jsInt(1);
    });
}

jsValue FunSelectAgent(jsExecState es) {
    return Guarded([es] {
        return Wke().jsInt(config::FunSelectAgent(config::ModelConfig(), config::SelectState(),
                                                  IntArgument(es, 0), IntArgument(es, 1)));
    });
}

jsValue FunAlert(jsExecState es) {
    return Guarded([es] {
        const std::string text = TextArgument(es, 0);
        const int answer = app::ShowMessage(MainWindowHandle(), text,
                                            app::GetText("Title", "Message"), app::MB_YESNO, false);
        return Wke().jsInt(answer == app::IDYES ? 1 : 0);
    });
}

// The local model server at the address the page gives (empty: the saved
// one or the first common default that answers), as JSON text:
// {"address", "answers", "needsKey", "models": [...], "reason"}.
jsValue FunLocalServer(jsExecState es) {
    return Guarded([es] {
        const std::string typed = TextArgument(es, 0);
        // A locked address is the only one the search may answer with.
        const std::string saved = config::LocalServerAddress(config::ModelConfig());
        const config::LocalServerProbe probe =
            !typed.empty() ? config::ProbeLocalServer(typed)
            : app::PolicyLocks(app::App(), app::settings::kLocalServerUrl)
                ? config::ProbeLocalServer(saved)
                : config::FindLocalServer(saved);
        Json::Value answer(Json::objectValue);
        answer["address"] = probe.address.empty() ? typed : probe.address;
        answer["answers"] = probe.answers;
        answer["needsKey"] = probe.needs_key;
        answer["reason"] = probe.reason;
        answer["models"] = Json::Value(Json::arrayValue);
        for (const std::string& model : probe.models) {
            answer["models"].append(model);
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Wke().jsString(es, Json::writeString(writer, answer).c_str());
    });
}

jsValue FunSetLocalServer(jsExecState es) {
    return Guarded([es] {
        return Wke().jsInt(config::UseLocalServer(config::ModelConfig(), TextArgument(es, 0)) ? 1
                                                                                              : 0);
    });
}

// The two numbers of "SetWindowSize": a decimal integer, one separating
// character, another decimal integer. Whatever the parsing gives is used, 0
// for no digits; -1 keeps a dimension.
std::pair<int, int> SizeFromContent(std::string_view content) {
    const std::string text(content);
    const char* start = text.c_str();
    char* end = nullptr;
    const long width = std::strtol(start, &end, 10);
    long height = 0;
    if (*end != '\0') {
        height = std::strtol(end + 1, nullptr, 10);
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

// The toolkit cannot make a window 0 pixels (or less) wide: such a size
// becomes the smallest the window allows.
int UsableDimension(int value) {
    return value == -1 || value > 0 ? value : 1;
}

void SetWindowSize(std::string_view content) {
    ui::Window* frame = ui::WindowFromHandle(MainWindowHandle());
    if (frame == nullptr) {
        return;
    }
    const auto [width, height] = SizeFromContent(content);
    frame->ResizeClient(UsableDimension(width), UsableDimension(height));
}

}  // namespace

void RegisterNatives() {
    const ui::WkeEntryPoints& wke = Wke();
    if (wke.jsBindFunction == nullptr) {
        return;
    }
    wke.jsBindFunction("Fun_Init", &FunInit, 0);
    wke.jsBindFunction("Fun_GetModelConfig", &FunGetModelConfig, 0);
    wke.jsBindFunction("Fun_GetAgentConfig", &FunGetAgentConfig, 0);
    wke.jsBindFunction("Fun_SelectModel", &FunSelectModel, 7);
    wke.jsBindFunction("Fun_SelectAgent", &FunSelectAgent, 2);
    wke.jsBindFunction("Fun_Alert", &FunAlert, 1);
    wke.jsBindFunction("Fun_LocalServer", &FunLocalServer, 1);
    wke.jsBindFunction("Fun_SetLocalServer", &FunSetLocalServer, 1);
    wke.jsBindFunction("Fun_GetPolicy", &FunGetPolicy, 0);
}

std::string OnScriptCommand(std::string_view method, std::string_view content) {
    const app::AppContext& context = app::App();
    const ui::WindowHandle main_window = MainWindowHandle();
    if (method == "SetWindowSize") {
        SetWindowSize(content);
    } else if (method == "J2N_CloseWindow") {
        ui::PostMessage(main_window, ui::WM_CLOSE);
    } else if (method == "J2N_RunParlette") {
        RunParlette(main_window);
    } else if (method == "J2N_OpenTos") {
        app::OpenWebPage(main_window, context.endpoints.terms_page);
    } else if (method == "J2N_OpenTutorial") {
        OpenTutorial(std::atoi(std::string(content).c_str()));
    } else if (method == "J2N_OpenKefu") {
        app::OpenWebPage(main_window, context.endpoints.support_page);
    } else if (method == "J2N_RetryCatalog") {
        config::RetryServerConfig();
    } else if (method == "J2N_Alert") {
        app::ShowMessage(main_window, content, app::GetText("Title", "Message"), app::MB_ICONERROR,
                         false);
    }
    return {};
}

std::string DeployStateScript(int state) {
    return "JS_DeployEnvState(" + std::to_string(state) + ");";
}

std::string KeyCheckScript(const config::KeyCheckReport& report) {
    // Quoted as JSON strings: the provider's words never become script.
    return "JS_KeyCheckState(" + Json::valueToQuotedString(KeyCheckStateName(report.state)) + ", " +
           Json::valueToQuotedString(report.provider.c_str()) + ", " +
           Json::valueToQuotedString(report.words.c_str()) + ");";
}

std::string DeployReasonScript(const std::string& reason, bool port_held) {
    // A page older than the reason has no such function.
    return "if (typeof JS_DeployEnvReason === 'function') JS_DeployEnvReason(" +
           Json::valueToQuotedString(reason.c_str()) + (port_held ? ", \"port\"" : "") + ");";
}

void OpenTutorial(int page) {
    const app::AppContext& context = app::App();
    app::OpenWebPage(MainWindowHandle(),
                     app::TutorialAddress(context.endpoints, context.locale_name, page));
}

}  // namespace lumbra::deployer
