// Pictures of the product page for review: every step in English, the
// success view in simplified Chinese, the failure view in Arabic, the first
// step in a 640 x 480 window, and the loading page. Run under xvfb-run:
//   page_screenshots <output folder>

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "catalog_lists.h"
#include "page_view.h"

namespace lumbra::test {
namespace {

// The main window's own title bar takes 40 of its 660 pixels.
constexpr int kWidth = 960;
constexpr int kHeight = 620;

PageScenario Scenario(std::uint32_t language, const char* state, std::vector<int> init = {1}) {
    const CatalogLists lists = MakeCatalogLists(language, state);
    PageScenario scenario;
    scenario.init = std::move(init);
    scenario.model_list = lists.models;
    scenario.agent_list = lists.agents;
    return scenario;
}

class Shooter {
  public:
    explicit Shooter(std::string folder) : folder_(std::move(folder)) {}

    void Shot(PageView& view, const std::string& name) {
        view.Pump(400);  // let transitions settle
        const std::string path = folder_ + "/" + name + ".png";
        std::printf("%s %s\n", view.Snapshot(path) ? "wrote" : "FAILED", path.c_str());
    }

  private:
    std::string folder_;
};

void Click(PageView& view, const std::string& selector) {
    view.Click(selector);
}

void Fill(PageView& view, const std::string& selector, const std::string& value) {
    view.Fill(selector, value);
}

void Next(PageView& view) {
    Click(view, "button[type=submit]");
}

// Walks from the first step to the review, choosing Anthropic, its first
// model, a typed key and the first template.
void WalkToReview(PageView& view, Shooter* shooter, const std::string& prefix) {
    Click(view, "input[name=provider][value='1']");
    if (shooter)
        shooter->Shot(view, prefix + "1-provider");
    Next(view);
    if (shooter)
        shooter->Shot(view, prefix + "2-model");
    Next(view);
    Fill(view, "input[name=api-key]", "sk-ant-api03-7Hc2xQ9mZk4LpV1s");
    if (shooter)
        shooter->Shot(view, prefix + "3-key");
    Next(view);
    Click(view, "input[name=agent][value='1:0']");
    if (shooter)
        shooter->Shot(view, prefix + "4-agent");
    Next(view);
    if (shooter)
        shooter->Shot(view, prefix + "5-review");
}

int Run(const std::string& folder) {
    Shooter shooter(folder);
    {
        PageView view(kWidth, kHeight);
        view.Open(Scenario(0, kFreshState, {0}), "locales/index.html", "?lc=en_GB");
        shooter.Shot(view, "en-0-loading");
        view.Eval("window.__scenario.init = [1]");
        view.WaitFor("document.documentElement.dataset.phase === 'steps'");
        WalkToReview(view, &shooter, "en-");
        Next(view);
        shooter.Shot(view, "en-6-deploying");
        view.Eval("JS_DeployEnvState(1)");
        shooter.Shot(view, "en-7-success");
        Click(view, ".status-actions .btn-secondary");
        Click(view, "input[name=provider][value='0']");
        Next(view);
        Click(view, "input[name=model][value='-1']");
        Fill(view, "input[name=custom-model]", "");
        Next(view);
        shooter.Shot(view, "en-2-model-custom-error");
        // A custom model's prices, one of them left out.
        Fill(view, "input[name=custom-model]", "my-model");
        Fill(view, "input[name=price-input]", "1.25");
        Next(view);
        shooter.Shot(view, "en-2-model-custom-price-error");
    }
    {
        PageView view(kWidth, kHeight);
        view.Open(Scenario(864, kFreshState), "locales/index.html", "?lc=ar_EG");
        Click(view, "input[name=provider][value='0']");
        Next(view);
        Click(view, "input[name=model][value='-1']");
        Fill(view, "input[name=custom-model]", "my-model");
        Fill(view, "input[name=price-input]", "1.25");
        Fill(view, "input[name=price-output]", "10");
        view.Eval(
            "document.querySelector('input[name=price-output]').scrollIntoView({block: 'center'})");
        shooter.Shot(view, "ar-2-model-custom-priced");
    }
    {
        PageView view(kWidth, kHeight);
        view.Open(Scenario(0, kFreshState), "locales/index.html", "?lc=en_GB");
        WalkToReview(view, nullptr, "");
        Next(view);
        view.Eval("JS_DeployEnvState(-1)");
        shooter.Shot(view, "en-8-failure");
    }
    {
        // The provider refused the key while deploying, in its own words.
        PageView view(kWidth, kHeight);
        view.Open(Scenario(0, kFreshState), "locales/index.html", "?lc=en_GB");
        WalkToReview(view, nullptr, "");
        Next(view);
        view.Eval("JS_KeyCheckState('refused', 'Anthropic', 'invalid x-api-key')");
        view.Eval("JS_DeployEnvState(-1)");
        shooter.Shot(view, "en-8-failure-key-refused");
    }
    {
        // The provider could not be asked: deployed, with the key unchecked.
        PageView view(kWidth, kHeight);
        view.Open(Scenario(0, kFreshState), "locales/index.html", "?lc=en_GB");
        WalkToReview(view, nullptr, "");
        Next(view);
        view.Eval("JS_KeyCheckState('unchecked', 'Anthropic', \"Couldn't resolve host name\")");
        view.Eval("JS_DeployEnvState(1)");
        shooter.Shot(view, "en-7-success-key-unchecked");
    }
    {
        PageView view(kWidth, kHeight);
        PageScenario returning = Scenario(0, kReturningState, {2});
        view.Open(returning, "locales/index.html", "?lc=en_GB");
        shooter.Shot(view, "en-9-welcome");
        Click(view, ".status-actions .btn-secondary");
        shooter.Shot(view, "en-returning-1-provider");
        Next(view);
        shooter.Shot(view, "en-returning-2-model-doubao");
        Next(view);
        shooter.Shot(view, "en-returning-3-key-saved");
    }
    {
        PageView view(kWidth, kHeight);
        PageScenario never = Scenario(0, kFreshState, {0});
        never.tuning["catalogWaitMs"] = 1000;
        view.Open(never, "locales/index.html", "?lc=en_GB");
        view.WaitFor("document.documentElement.dataset.phase === 'loadFailed'");
        shooter.Shot(view, "en-load-failed");
    }
    {
        // The local provider: the server found at Ollama's usual address and
        // the models it lists.
        PageScenario local = Scenario(0, kFreshState);
        Json::Value found;
        found["address"] = "http://127.0.0.1:11434/v1";
        found["answers"] = true;
        found["needsKey"] = false;
        found["reason"] = "";
        for (const char* id : {"llama3.2:3b", "qwen2.5:7b", "mistral-nemo:12b"}) {
            found["models"].append(id);
        }
        local.local_servers[""] = found;
        PageView view(kWidth, kHeight);
        view.Open(local, "locales/index.html", "?lc=en_GB");
        Click(view, "input[name=provider][value='8']");
        Next(view);
        shooter.Shot(view, "en-2-model-local-server");
        Fill(view, "input[name=server]", "http://127.0.0.1:1234/v1");
        Click(view, ".server-check");
        shooter.Shot(view, "en-2-model-local-server-down");
    }
    // The template the organisation locks, left to right and right to left.
    for (const auto& [language, locale, prefix] :
         {std::tuple{0u, "en_GB", "en"}, std::tuple{864u, "ar_EG", "ar"}}) {
        PageScenario locked = Scenario(language, kReturningState, {2});
        locked.policy["message"] = prefix == std::string("ar")
                                       ? "\u062a\u062f\u064a\u0631\u0647 "
                                         "\u0645\u0624\u0633\u0633\u062a\u0643"
                                       : "Managed by your organisation";
        locked.policy["provider"] = -1;
        locked.policy["model"] = -1;
        locked.policy["agent"] = true;
        locked.policy["localServer"] = false;
        PageView view(kWidth, kHeight);
        view.Open(locked, "locales/index.html", std::string("?lc=") + locale);
        view.WaitFor("document.documentElement.dataset.phase === 'welcome'");
        Click(view, ".status-actions .btn-secondary");
        Next(view);
        Next(view);
        Next(view);
        shooter.Shot(view, std::string(prefix) + "-4-agent-locked");
    }
    {
        PageView view(kWidth, kHeight);
        view.Open(Scenario(936, kFreshState), "locales/index.html", "?lc=zh_CN");
        WalkToReview(view, nullptr, "");
        Next(view);
        view.Eval("JS_DeployEnvState(1)");
        shooter.Shot(view, "cn-7-success");
    }
    {
        PageView view(kWidth, kHeight);
        view.Open(Scenario(864, kFreshState), "locales/index.html", "?lc=ar_EG");
        shooter.Shot(view, "ar-1-provider");
        WalkToReview(view, nullptr, "");
        Next(view);
        view.Eval("JS_DeployEnvState(-1)");
        shooter.Shot(view, "ar-8-failure");
    }
    {
        PageView view(kWidth, kHeight);
        view.Open(Scenario(864, kFreshState), "locales/index.html", "?lc=ar_EG");
        WalkToReview(view, nullptr, "");
        Next(view);
        view.Eval("JS_KeyCheckState('refused', 'Anthropic', 'invalid x-api-key')");
        view.Eval("JS_DeployEnvState(-1)");
        shooter.Shot(view, "ar-8-failure-key-refused");
    }
    {
        PageView view(640, 440);
        view.Open(Scenario(0, kFreshState), "locales/index.html", "?lc=en_GB");
        shooter.Shot(view, "en-640x480-1-provider");
        view.SetZoom(1.5);
        shooter.Shot(view, "en-640x480-zoom150-1-provider");
        Next(view);
        shooter.Shot(view, "en-640x480-zoom150-2-model");
    }
    {
        PageView view(kWidth, kHeight);
        view.Open(PageScenario{}, "skin/loading.html", "?lc=en_GB");
        shooter.Shot(view, "en-loading-page");
    }
    return 0;
}

}  // namespace
}  // namespace lumbra::test

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_screenshots <output folder>\n");
        return 2;
    }
    return lumbra::test::Run(argv[1]);
}
