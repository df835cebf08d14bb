// The product page in a real WebKit view, with the program's natives stood
// in for: what it shows from the catalog lists, what it asks the program to
// do, and how it answers the program's outcome.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <json/writer.h>

#include <cstdio>
#include <string>
#include <vector>

#include "page_view.h"

namespace lumbra::test {
namespace {

Json::Value Array(std::initializer_list<Json::Value> items) {
    Json::Value out(Json::arrayValue);
    for (const Json::Value& item : items) {
        out.append(item);
    }
    return out;
}

PageScenario Fresh() {
    PageScenario scenario;
    scenario.model_list = ReadFixture("fresh_models.b64");
    scenario.agent_list = ReadFixture("fresh_agents.b64");
    return scenario;
}

// A returning user: the program reports a gateway configuration (2).
PageScenario Returning() {
    PageScenario scenario;
    scenario.init = {2};
    scenario.model_list = ReadFixture("returning_models.b64");
    scenario.agent_list = ReadFixture("returning_agents.b64");
    return scenario;
}

class PageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    }

    // The texts of the elements matching a selector, in document order.
    static std::vector<std::string> Texts(PageView& view, const std::string& selector) {
        const Json::Value list = view.Eval("Array.from(document.querySelectorAll('" + selector +
                                           "')).map((e) => e.textContent.trim())");
        std::vector<std::string> out;
        for (const Json::Value& item : list) {
            out.push_back(item.asString());
        }
        return out;
    }

    static std::string Checked(PageView& view, const std::string& name) {
        return view
            .Eval("(document.querySelector('input[name=" + name + "]:checked') || {}).value ?? ''")
            .asString();
    }

    static void Next(PageView& view) { ASSERT_TRUE(view.Click("button[type=submit]")); }
};

// ---- lists

TEST_F(PageTest, ListsRenderFromTheCatalogDataOfAFirstStart) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'steps'"));
    EXPECT_EQ(view.Step(), "provider");
    EXPECT_EQ(
        Texts(view, ".providers .choice-name"),
        (std::vector<std::string>{
            "OpenAI", "Anthropic", "Google Gemini", "DeepSeek", "Moonshot Kimi", "OpenRouter",
            "Mistral AI", "Doubao (Volcano Engine)", "Local model (OpenAI-compatible)", "Demo"}));
    EXPECT_EQ(Checked(view, "provider"), "0") << "the stored selection defaults to provider 0";
    EXPECT_TRUE(Texts(view, ".badge").empty()) << "no key saved, nothing in use yet";
    EXPECT_EQ(Texts(view, ".providers .mark-letter").front(), "O");

    Next(view);
    EXPECT_EQ(view.Step(), "model");
    EXPECT_EQ(Texts(view, ".models .choice-name"),
              (std::vector<std::string>{"GPT-5", "GPT-5 mini", "GPT-4.1", "Another model"}));
    EXPECT_EQ(Texts(view, ".models .badge"), (std::vector<std::string>{"Recommended"}));
    EXPECT_EQ(view.Eval("document.querySelector('.badge').closest('.choice').querySelector('."
                        "choice-name').textContent")
                  .asString(),
              "GPT-5");
    EXPECT_EQ(Texts(view, ".models .choice-tip").front(),
              "OpenAI's flagship model for complex reasoning, coding and agent work.");
    EXPECT_EQ(Checked(view, "model"), "0");
    EXPECT_FALSE(view.Eval("!!document.querySelector('input[name=endpoint]')").asBool());

    Next(view);
    ASSERT_EQ(view.Step(), "key");
    EXPECT_EQ(view.Eval("document.querySelector('input[name=api-key]').value").asString(), "");
    EXPECT_EQ(view.Eval("document.querySelector('input[name=api-key]').type").asString(),
              "password");
    view.Fill("input[name=api-key]", "sk-1");
    Next(view);
    ASSERT_EQ(view.Step(), "agent");
    EXPECT_EQ(Texts(view, ".group-title"),
              (std::vector<std::string>{"Everyday", "Work", "Personal"}));
    EXPECT_EQ(Texts(view, ".agents .choice-name"),
              (std::vector<std::string>{"No template", "General assistant", "Writing partner",
                                        "Research helper", "Coding companion", "Data analyst",
                                        "Customer support", "Study tutor", "Travel planner"}));
    // Each template says in one line what it does, as the catalog tells.
    const std::vector<std::string> tips = Texts(view, ".agents .choice-tip");
    ASSERT_EQ(tips.size(), 9u);
    EXPECT_EQ(tips[1], "Answers questions and helps with everyday tasks.");
    EXPECT_EQ(tips[8], "Plans trips, routes and daily schedules for you.");
    EXPECT_EQ(Checked(view, "agent"), "-1:-1") << "no template installed yet";
    EXPECT_EQ(view.Errors(), Json::Value(Json::arrayValue));
}

TEST_F(PageTest, ListsShowWhatAReturningUserHasSavedAndSelected) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Returning()));
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'welcome'"));
    // The rail ticks the steps this user went through before, numbers none.
    EXPECT_EQ(view.Eval("document.querySelectorAll('.steps .step-done').length").asInt(), 5);
    EXPECT_EQ(Texts(view, ".steps .step-number"), std::vector<std::string>(5, ""));
    EXPECT_EQ(Texts(view, ".current-name"), (std::vector<std::string>{"Doubao-Seed-1.6-flash"}));
    EXPECT_EQ(Texts(view, ".current-sub"), (std::vector<std::string>{"Doubao (Volcano Engine)"}));
    ASSERT_TRUE(view.Click(".status-actions .btn-secondary"));  // Change settings

    ASSERT_EQ(view.Step(), "provider");
    EXPECT_EQ(Checked(view, "provider"), "7");
    EXPECT_EQ(
        view.Eval("Array.from(document.querySelectorAll('.providers .choice')).filter((c) => "
                  "c.querySelector('.badge-key')).map((c) => c.querySelector('input').value)"),
        Array({"0", "7"}));
    EXPECT_EQ(
        view.Eval("Array.from(document.querySelectorAll('.providers .badge-use')).length").asInt(),
        1);

    Next(view);
    ASSERT_EQ(view.Step(), "model");
    EXPECT_EQ(Checked(view, "model"), "1");
    EXPECT_EQ(view.Eval("document.querySelector('input[name=endpoint]').value").asString(),
              "ep-20250901-flash7k");
    // The first model has no endpoint id saved; choosing it shows an empty field.
    ASSERT_TRUE(view.Click("input[name=model][value='0']"));
    EXPECT_EQ(view.Eval("document.querySelector('input[name=endpoint]').value").asString(), "");
    ASSERT_TRUE(view.Click("input[name=model][value='1']"));

    Next(view);
    ASSERT_EQ(view.Step(), "key");
    EXPECT_EQ(view.Eval("document.querySelector('input[name=api-key]').value").asString(),
              "ark-4c1d9e7a2b6f4e0a9d3c");
    EXPECT_EQ(view.Eval("document.querySelector('input[name=api-key]').type").asString(),
              "password");
    EXPECT_EQ(Texts(view, ".field-hint").size(), 1u) << "the saved key is explained";

    Next(view);
    EXPECT_EQ(Checked(view, "agent"), "0:1") << "the installed template";

    ASSERT_TRUE(view.Click(".step-button[type=button]"));  // back to the first step via the rail
    ASSERT_TRUE(view.Click("input[name=provider][value='0']"));
    Next(view);
    EXPECT_EQ(Texts(view, ".models .choice-name"),
              (std::vector<std::string>{"GPT-5", "GPT-5 mini", "GPT-4.1", "my-finetune",
                                        "Another model"}))
        << "a custom model added earlier is listed last";
}

// ---- what the organisation locks

Json::Value Policy(bool agent, bool local_server) {
    Json::Value policy;
    policy["message"] = "Managed by your organisation";
    policy["provider"] = -1;
    policy["model"] = -1;
    policy["agent"] = agent;
    policy["localServer"] = local_server;
    return policy;
}

// A locked template is the installed one, the others and "No template"
// disabled with the organisation's words; the deployment asks for it.
TEST_F(PageTest, ALockedTemplateIsTheOnlyChoiceAndSaysWhy) {
    PageScenario scenario = Returning();
    scenario.policy = Policy(true, false);
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(scenario));
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'welcome'"));
    ASSERT_TRUE(view.Click(".status-actions .btn-secondary"));  // Change settings
    // The other steps stay free.
    EXPECT_TRUE(Texts(view, ".managed").empty());
    EXPECT_FALSE(
        view.Eval("document.querySelector('.providers input:disabled') !== null").asBool());
    Next(view);
    EXPECT_TRUE(Texts(view, ".managed").empty());
    Next(view);
    Next(view);
    ASSERT_EQ(view.Step(), "agent");
    EXPECT_EQ(Checked(view, "agent"), "0:1");
    EXPECT_EQ(Texts(view, ".managed"), (std::vector<std::string>{"Managed by your organisation"}));
    // Every card but the locked one: "<value>d" when disabled.
    EXPECT_EQ(view.Eval("Array.from(document.querySelectorAll('.agents input')).filter((i) => "
                        "!i.disabled).map((i) => i.value)"),
              Array({"0:1"}));
    EXPECT_EQ(view.Eval("document.querySelectorAll('.agents .choice-locked').length").asInt(), 8);
    EXPECT_EQ(view.Eval("document.querySelector('.agents').getAttribute('aria-describedby') === "
                        "document.querySelector('.managed').id")
                  .asBool(),
              true);
    // A click on another card changes nothing.
    view.Click("input[name=agent][value='-1:-1']");
    EXPECT_EQ(Checked(view, "agent"), "0:1");
    Next(view);
    ASSERT_EQ(view.Step(), "review");
    Next(view);
    EXPECT_EQ(view.CallsOf("Fun_SelectAgent"), Array({Array({"Fun_SelectAgent", 0, 1})}));
    EXPECT_EQ(view.Errors(), Json::Value(Json::arrayValue));
}

// A locked local server address is the one the program's search gave; the
// field shows it disabled with the organisation's words, it can be checked
// again, and the deployment sets it.
TEST_F(PageTest, ALockedLocalServerAddressIsShownDisabledAndUsed) {
    PageScenario scenario = Fresh();
    scenario.policy = Policy(false, true);
    Json::Value found;
    found["address"] = "http://10.0.0.5:8000/v1";
    found["answers"] = true;
    found["needsKey"] = false;
    found["models"] = Array({"org-model"});
    found["reason"] = "";
    scenario.local_servers[""] = found;
    scenario.local_servers["http://10.0.0.5:8000/v1"] = found;
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(scenario));
    ASSERT_TRUE(view.Click("input[name=provider][value='8']"));
    Next(view);
    ASSERT_EQ(view.Step(), "model");
    EXPECT_EQ(view.Eval("document.querySelector('input[name=server]').value").asString(),
              "http://10.0.0.5:8000/v1");
    EXPECT_TRUE(view.Eval("document.querySelector('input[name=server]').disabled").asBool());
    EXPECT_EQ(Texts(view, ".managed"), (std::vector<std::string>{"Managed by your organisation"}));
    EXPECT_NE(view.Eval("document.querySelector('input[name=server]').getAttribute('aria-"
                        "describedby')")
                  .asString()
                  .find(view.Eval("document.querySelector('.managed').id").asString()),
              std::string::npos);
    // Checking again asks about the same address.
    ASSERT_TRUE(view.Click(".server-check"));
    EXPECT_EQ(view.CallsOf("Fun_LocalServer"),
              Array({Array({"Fun_LocalServer", ""}),
                     Array({"Fun_LocalServer", "http://10.0.0.5:8000/v1"})}));
    EXPECT_EQ(Checked(view, "model"), "listed:org-model");
    Next(view);
    Next(view);
    Next(view);
    ASSERT_EQ(view.Step(), "review");
    Next(view);
    EXPECT_EQ(view.CallsOf("Fun_SetLocalServer"),
              Array({Array({"Fun_SetLocalServer", "http://10.0.0.5:8000/v1"})}));
    EXPECT_EQ(view.Errors(), Json::Value(Json::arrayValue));
}

// ---- deployment requests

struct Choice {
    const char* name;
    bool returning;
    const char* provider;  // null: keep the preselected one
    const char* model;     // null: keep
    const char* custom_id;
    const char* endpoint;  // null: keep
    const char* key;       // null: keep
    const char* agent;     // null: keep
    Json::Value select_agent;
    Json::Value select_model;
    // A custom model's prices as typed; null: left empty.
    const char* input_price = nullptr;
    const char* output_price = nullptr;
};

TEST_F(PageTest, DeployingCallsTheNativesWithTheChoices) {
    const Choice cases[] = {
        {"catalog model and a template", false, "1", "1", nullptr, nullptr, "sk-ant-1", "1:0",
         Array({1, 0}), Array({1, 1, "", "", "sk-ant-1"})},
        {"custom model: index -1 and its id; key trimmed", false, "0", "-1", "My-Model", nullptr,
         "  sk-2\n", "-1:-1", Array({-1, -1}), Array({0, -1, "My-Model", "", "sk-2"})},
        {"custom model with its prices, a comma read as the point", false, "0", "-1", "my-priced",
         nullptr, "sk-3", "-1:-1", Array({-1, -1}),
         Array({0, -1, "my-priced", "", "sk-3", "1.25", "10"}), " 1,25", "10"},
        {"custom model with free prices", false, "0", "-1", "my-free", nullptr, "sk-4", "-1:-1",
         Array({-1, -1}), Array({0, -1, "my-free", "", "sk-4", "0", "0"}), "0", "0"},
        {"doubao: the endpoint id", false, "7", "0", nullptr, "ep-123", "ark-1", "2:1",
         Array({2, 1}), Array({7, 0, "", "ep-123", "ark-1"})},
        {"doubao custom model: name and endpoint id", false, "7", "-1", "seed-pro", " ep-9 ",
         "ark-2", nullptr, Array({-1, -1}), Array({7, -1, "seed-pro", "ep-9", "ark-2"})},
        {"returning user keeps everything", true, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, Array({0, 1}),
         Array({7, 1, "", "ep-20250901-flash7k", "ark-4c1d9e7a2b6f4e0a9d3c"})},
    };
    for (const Choice& c : cases) {
        SCOPED_TRACE(c.name);
        PageView view(960, 620);
        ASSERT_TRUE(view.Open(c.returning ? Returning() : Fresh()));
        if (c.returning) {
            ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'welcome'"));
            ASSERT_TRUE(view.Click(".status-actions .btn-secondary"));
        }
        ASSERT_EQ(view.Step(), "provider");
        if (c.provider) {
            ASSERT_TRUE(
                view.Click(std::string("input[name=provider][value='") + c.provider + "']"));
        }
        Next(view);
        if (c.model) {
            ASSERT_TRUE(view.Click(std::string("input[name=model][value='") + c.model + "']"));
        }
        if (c.custom_id) {
            ASSERT_TRUE(view.Fill("input[name=custom-model]", c.custom_id));
        }
        if (c.endpoint) {
            ASSERT_TRUE(view.Fill("input[name=endpoint]", c.endpoint));
        }
        if (c.input_price) {
            ASSERT_TRUE(view.Fill("input[name=price-input]", c.input_price));
            ASSERT_TRUE(view.Fill("input[name=price-output]", c.output_price));
        }
        Next(view);
        ASSERT_EQ(view.Step(), "key");
        if (c.key) {
            ASSERT_TRUE(view.Fill("input[name=api-key]", c.key));
        }
        Next(view);
        ASSERT_EQ(view.Step(), "agent");
        if (c.agent) {
            ASSERT_TRUE(view.Click(std::string("input[name=agent][value='") + c.agent + "']"));
        }
        Next(view);
        ASSERT_EQ(view.Step(), "review");
        EXPECT_TRUE(view.CallsOf("Fun_SelectModel").empty());
        Next(view);

        EXPECT_EQ(view.Phase(), "deploying");
        Json::Value agent = c.select_agent;
        agent.insert(0, "Fun_SelectAgent");
        Json::Value model = c.select_model;
        model.insert(0, "Fun_SelectModel");
        EXPECT_EQ(view.CallsOf("Fun_SelectAgent"), Array({agent}));
        EXPECT_EQ(view.CallsOf("Fun_SelectModel"), Array({model}));
        // The template is chosen before the selection that installs it.
        EXPECT_EQ(view.Eval("window.__calls.findIndex((c) => c[0] === 'Fun_SelectAgent') < "
                            "window.__calls.findIndex((c) => c[0] === 'Fun_SelectModel')"),
                  Json::Value(true));
        // Only a user with a running configuration is asked first.
        EXPECT_EQ(view.CallsOf("Fun_Alert").size(), c.returning ? 1u : 0u);
    }
}

TEST_F(PageTest, TheLocalProviderAsksForTheServerAndOffersItsModels) {
    PageScenario scenario = Fresh();
    const auto server = [](const char* address, std::initializer_list<Json::Value> models) {
        Json::Value answer;
        answer["address"] = address;
        answer["answers"] = true;
        answer["needsKey"] = false;
        answer["models"] = Array(models);
        answer["reason"] = "";
        return answer;
    };
    // The search finds Ollama's usual address; LM Studio's answers when asked.
    scenario.local_servers[""] = server("http://127.0.0.1:11434/v1", {"llama3.2:3b", "qwen2.5:7b"});
    scenario.local_servers["http://127.0.0.1:1234/v1"] =
        server("http://127.0.0.1:1234/v1", {"lm-model"});
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(scenario));
    ASSERT_TRUE(view.Click("input[name=provider][value='8']"));
    Next(view);
    ASSERT_EQ(view.Step(), "model");
    EXPECT_EQ(view.Eval("document.querySelector('input[name=server]').value").asString(),
              "http://127.0.0.1:11434/v1");
    EXPECT_EQ(Texts(view, ".server-status"),
              (std::vector<std::string>{"The server answers and offers 2 models."}));
    EXPECT_EQ(Checked(view, "model"), "listed:llama3.2:3b");
    EXPECT_EQ(Texts(view, ".models .choice-name"),
              (std::vector<std::string>{"llama3.2:3b", "qwen2.5:7b", "Another model"}));

    // An address where nothing answers says so, with the reason.
    ASSERT_TRUE(view.Fill("input[name=server]", "http://127.0.0.1:9/v1"));
    ASSERT_TRUE(view.Click(".server-check"));
    ASSERT_EQ(Texts(view, ".server-down").size(), 1u);
    EXPECT_NE(Texts(view, ".server-down")[0].find("Couldn't connect to server"), std::string::npos);
    EXPECT_EQ(view.Focused(), "server=http://127.0.0.1:9/v1");

    ASSERT_TRUE(view.Fill("input[name=server]", "http://127.0.0.1:1234/v1"));
    ASSERT_TRUE(view.Click(".server-check"));
    EXPECT_EQ(Texts(view, ".server-ok"),
              (std::vector<std::string>{"The server answers and offers 1 models."}));
    EXPECT_EQ(Checked(view, "model"), "listed:lm-model");
    Next(view);

    // The key is optional for a server on this computer.
    ASSERT_EQ(view.Step(), "key");
    EXPECT_NE(Texts(view, ".step .lead")[0].find("usually needs no key"), std::string::npos);
    Next(view);
    ASSERT_EQ(view.Step(), "agent");
    Next(view);
    // No key was typed: the review says none is needed, not a hidden one.
    ASSERT_EQ(view.Step(), "review");
    const std::string review =
        view.Eval("document.querySelector('.summary').textContent").asString();
    EXPECT_NE(review.find("None needed"), std::string::npos) << review;
    EXPECT_EQ(review.find("\u2022"), std::string::npos) << review;
    Next(view);
    EXPECT_EQ(view.Phase(), "deploying");
    EXPECT_EQ(view.CallsOf("Fun_SetLocalServer"),
              Array({Array({"Fun_SetLocalServer", "http://127.0.0.1:1234/v1"})}));
    EXPECT_EQ(view.CallsOf("Fun_SelectModel"),
              Array({Array({"Fun_SelectModel", 8, -1, "lm-model", "", ""})}));
    // The address is set before the selection that uses it.
    EXPECT_EQ(view.Eval("window.__calls.findIndex((c) => c[0] === 'Fun_SetLocalServer') < "
                        "window.__calls.findIndex((c) => c[0] === 'Fun_SelectModel')")
                  .asBool(),
              true);
    EXPECT_EQ(view.Errors(), Json::Value(Json::arrayValue));
}

TEST_F(PageTest, MissingValuesKeepTheStepAndSayWhatIsMissing) {
    struct Case {
        const char* name;
        const char* provider;
        const char* model;
        const char* expected_step;
        const char* field;
        const char* message;
        // Typed before going on: a custom model's id and its prices.
        const char* custom_id = nullptr;
        const char* input_price = "";
        const char* output_price = "";
    } cases[] = {
        {"custom model without an id", "0", "-1", "model", "custom-model", "Enter the model ID."},
        {"custom model with only its output price", "0", "-1", "model", "price-input",
         "Enter both prices as amounts of 0 or more, or leave both empty.", "my-model", "", "2"},
        {"custom model with a price that is no amount", "0", "-1", "model", "price-output",
         "Enter both prices as amounts of 0 or more, or leave both empty.", "my-model", "1", "-3"},
        {"doubao without an endpoint id", "7", "1", "model", "endpoint", "Enter the endpoint ID."},
        {"doubao custom model without a name", "7", "-1", "model", "custom-model",
         "Enter a name for the model."},
        {"no API key", "2", "0", "key", "api-key", "Enter your API key."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageView view(960, 620);
        ASSERT_TRUE(view.Open(Fresh()));
        ASSERT_TRUE(view.Click(std::string("input[name=provider][value='") + c.provider + "']"));
        Next(view);
        ASSERT_TRUE(view.Click(std::string("input[name=model][value='") + c.model + "']"));
        if (c.custom_id != nullptr) {
            ASSERT_TRUE(view.Fill("input[name=custom-model]", c.custom_id));
            ASSERT_TRUE(view.Fill("input[name=price-input]", c.input_price));
            ASSERT_TRUE(view.Fill("input[name=price-output]", c.output_price));
        }
        Next(view);
        if (std::string(c.expected_step) == "key") {
            Next(view);
        }
        EXPECT_EQ(view.Step(), c.expected_step);
        EXPECT_EQ(view.Eval("document.querySelector('input[name=" + std::string(c.field) +
                            "]').getAttribute('aria-invalid')")
                      .asString(),
                  "true");
        EXPECT_EQ(view.Focused().rfind(std::string(c.field) + "=", 0), 0u) << view.Focused();
        EXPECT_EQ(Texts(view, ".field-error:not([hidden])"), (std::vector<std::string>{c.message}));
        // The error is tied to the field for screen readers.
        EXPECT_TRUE(
            view.Eval("(() => { const i = document.querySelector('input[name=" +
                      std::string(c.field) +
                      "]'); return i.getAttribute('aria-describedby').split(' ').some((id) => "
                      "!document.getElementById(id).hidden && "
                      "document.getElementById(id).classList.contains('field-error')); })()")
                .asBool());
        EXPECT_TRUE(view.CallsOf("Fun_SelectModel").empty());
    }
}

// ---- outcome of a deployment

void WalkToDeploy(PageView& view, const std::string& key) {
    ASSERT_TRUE(view.Click("input[name=provider][value='1']"));
    ASSERT_TRUE(view.Click("button[type=submit]"));
    ASSERT_TRUE(view.Click("button[type=submit]"));
    ASSERT_TRUE(view.Fill("input[name=api-key]", key));
    ASSERT_TRUE(view.Click("button[type=submit]"));
    ASSERT_TRUE(view.Click("button[type=submit]"));
    ASSERT_EQ(view.Step(), "review");
    ASSERT_TRUE(view.Click("button[type=submit]"));
}

TEST_F(PageTest, DeployStateOneShowsSuccessAndOpensTheChat) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    WalkToDeploy(view, "sk-typed");
    ASSERT_EQ(view.Phase(), "deploying");
    EXPECT_EQ(view.Eval("document.getElementById('main').getAttribute('aria-busy')").asString(),
              "true");
    EXPECT_TRUE(view.Eval("!!document.querySelector('[role=progressbar]')").asBool());

    view.Eval("JS_DeployEnvState(1)");
    EXPECT_EQ(view.Phase(), "success");
    EXPECT_EQ(Texts(view, ".title"), (std::vector<std::string>{"Your assistant is ready"}));
    EXPECT_EQ(view.Focused(), "Open chat");
    ASSERT_TRUE(view.Click(".status-actions .btn-primary"));
    EXPECT_EQ(view.CallsOf("send").size() >= 2u, true);
    EXPECT_EQ(view.Eval("window.__calls.filter((c) => c[0] === 'send' && c[1] === "
                        "'J2N_RunParlette').length")
                  .asInt(),
              1);
    // A second click while the chat window is still starting starts nothing.
    view.Click(".status-actions .btn-primary");
    EXPECT_EQ(view.Eval("window.__calls.filter((c) => c[1] === 'J2N_RunParlette').length").asInt(),
              1);

    // A late or repeated outcome changes nothing.
    view.Eval("JS_DeployEnvState(-1)");
    EXPECT_EQ(view.Phase(), "success");

    // The page let go of the typed key: changing settings starts from the
    // program's lists again, which hold no key for this provider here.
    ASSERT_TRUE(view.Click(".status-actions .btn-secondary"));
    EXPECT_EQ(view.Phase(), "steps");
    ASSERT_TRUE(view.Click("input[name=provider][value='1']"));
    Next(view);
    Next(view);
    EXPECT_EQ(view.Eval("document.querySelector('input[name=api-key]').value").asString(), "");
    EXPECT_EQ(
        view.Eval("window.__calls.filter((c) => c[0] === 'Fun_GetModelConfig').length").asInt(), 2);
}

TEST_F(PageTest, DeployStateMinusOneShowsWhatToCheckWithRetryAndSupport) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    WalkToDeploy(view, "sk-bad");
    view.Eval("JS_DeployEnvReason(" +
              Json::valueToQuotedString(std::string(40, 'x').append("\n").c_str()) +
              ".repeat(30))");
    view.Eval("JS_DeployEnvState(-1)");
    EXPECT_EQ(view.Phase(), "failure");
    EXPECT_EQ(Texts(view, ".checklist li").size(), 4u);
    EXPECT_EQ(view.Focused(), "Try again");
    // However long the reason, the result opens at its heading.
    EXPECT_EQ(view.Eval("window.scrollY").asInt(), 0);
    EXPECT_GE(view.Eval("document.querySelector('#main h1, #main h2').getBoundingClientRect().top")
                  .asDouble(),
              0.0);

    ASSERT_TRUE(view.Click(".status-actions .btn-ghost"));  // Contact support
    EXPECT_EQ(view.Eval("window.__calls.filter((c) => c[1] === 'J2N_OpenKefu').length").asInt(), 1);

    ASSERT_TRUE(view.Click(".status-actions .btn-primary"));  // Try again: same request
    EXPECT_EQ(view.Phase(), "deploying");
    const Json::Value calls = view.CallsOf("Fun_SelectModel");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], calls[1]);
    EXPECT_EQ(calls[1][5].asString(), "sk-bad");

    view.Eval("JS_DeployEnvState(-1)");
    ASSERT_TRUE(view.Click(".status-actions .btn-secondary"));  // Edit settings
    EXPECT_EQ(view.Phase(), "steps");
    EXPECT_EQ(view.Step(), "review");
}

// Another program on the assistant's port is the whole cause: the page
// lists that one check, not the generic four.
TEST_F(PageTest, AHeldPortListsOnlyItsOwnCause) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    WalkToDeploy(view, "sk-good");
    view.Eval("JS_DeployEnvReason('Port 18789 is used by another program', 'port')");
    view.Eval("JS_DeployEnvState(-1)");
    ASSERT_EQ(view.Phase(), "failure");
    EXPECT_EQ(Texts(view, ".checklist li"),
              (std::vector<std::string>{"No other program is using the assistant's local port."}));
    // The next attempt forgets the kind with the reason.
    ASSERT_TRUE(view.Click(".status-actions .btn-primary"));
    view.Eval("JS_DeployEnvState(-1)");
    EXPECT_EQ(Texts(view, ".checklist li").size(), 4u);
}

TEST_F(PageTest, TheKeyChecksOutcomeIsShownWithTheResult) {
    // A refused key: the failure names the provider and quotes its words,
    // taken as text, never as markup.
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    WalkToDeploy(view, "sk-bad");
    view.Eval("JS_KeyCheckState('refused', 'Anthropic', 'Incorrect API key <b>provided</b>.')");
    view.Eval("JS_DeployEnvState(-1)");
    EXPECT_EQ(view.Phase(), "failure");
    EXPECT_EQ(Texts(view, ".key-refused .key-check-text"),
              (std::vector<std::string>{"Anthropic did not accept your API key. Its answer:"}));
    EXPECT_EQ(Texts(view, ".key-refused .key-check-words"),
              (std::vector<std::string>{"Incorrect API key <b>provided</b>."}));
    EXPECT_EQ(Texts(view, ".checklist li").size(), 4u);

    // Trying again forgets the earlier check; an accepted key shows nothing
    // more than the success.
    ASSERT_TRUE(view.Click(".status-actions .btn-primary"));
    view.Eval("JS_KeyCheckState('accepted', 'Anthropic', '')");
    view.Eval("JS_DeployEnvState(1)");
    EXPECT_EQ(view.Phase(), "success");
    EXPECT_TRUE(Texts(view, ".key-check").empty());

    // A provider that could not be asked: deployed, with a note that the key
    // was not checked.
    PageView unchecked(960, 620);
    ASSERT_TRUE(unchecked.Open(Fresh()));
    WalkToDeploy(unchecked, "sk-1");
    unchecked.Eval("JS_KeyCheckState('unchecked', 'Anthropic', \"Couldn't resolve host name\")");
    unchecked.Eval("JS_DeployEnvState(1)");
    EXPECT_EQ(unchecked.Phase(), "success");
    ASSERT_EQ(Texts(unchecked, ".key-unchecked .key-check-text").size(), 1u);
    EXPECT_NE(Texts(unchecked, ".key-unchecked .key-check-text")[0].find("could not be checked"),
              std::string::npos);
    EXPECT_EQ(Texts(unchecked, ".key-unchecked .key-check-words"),
              (std::vector<std::string>{"Couldn't resolve host name"}));
    EXPECT_EQ(unchecked.Errors(), Json::Value(Json::arrayValue));
}

TEST_F(PageTest, AFailureWithAReasonShowsItAndTheNextAttemptForgetsIt) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    WalkToDeploy(view, "sk-test");
    const std::string reason = "kestrune: port 18789 is in use\n<b>not markup</b>";
    view.Eval("JS_DeployEnvReason(" + Json::valueToQuotedString(reason.c_str()) + ")");
    view.Eval("JS_DeployEnvState(-1)");
    EXPECT_EQ(view.Phase(), "failure");
    EXPECT_EQ(view.Eval("document.getElementById('fail-reason').textContent").asString(), reason);
    EXPECT_EQ(Texts(view, ".checklist li").size(), 4u);

    // Try again: the next failure without a reason shows none.
    ASSERT_TRUE(view.Click(".status-actions .btn-primary"));
    EXPECT_EQ(view.Phase(), "deploying");
    view.Eval("JS_DeployEnvState(-1)");
    EXPECT_TRUE(view.Eval("document.getElementById('fail-reason') === null").asBool());
}

TEST_F(PageTest, ASelectionTheProgramRefusesShowsTheFailure) {
    PageScenario scenario = Fresh();
    scenario.select_model_result = 0;
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(scenario));
    WalkToDeploy(view, "sk-1");
    EXPECT_EQ(view.Phase(), "failure");
}

// ---- catalog readiness

TEST_F(PageTest, CatalogLoadingIsShownUntilTheProgramIsReady) {
    PageScenario scenario = Fresh();
    scenario.init = {0, 0, 0, 1};
    scenario.tuning["pollIntervalMs"] = 200;
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(scenario));
    EXPECT_EQ(view.Phase(), "loading");
    EXPECT_EQ(Texts(view, ".title"), (std::vector<std::string>{"Loading the list of models"}));
    EXPECT_TRUE(view.CallsOf("Fun_GetModelConfig").empty()) << "no list is read before it is ready";
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'steps'"));
    EXPECT_GE(view.CallsOf("Fun_Init").size(), 4u);
    EXPECT_EQ(Texts(view, ".providers .choice-name").size(), 10u);
}

TEST_F(PageTest, ACatalogThatNeverArrivesShowsAFailureWithRetry) {
    PageScenario scenario = Fresh();
    scenario.init = {0};
    scenario.tuning["pollIntervalMs"] = 100;
    scenario.tuning["catalogWaitMs"] = 600;
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(scenario));
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'loadFailed'"));
    EXPECT_EQ(view.Focused(), "Try again");
    const auto retries = [&view] {
        return view
            .Eval(
                "window.__calls.filter((c) => c[0] === 'send' && "
                "c[1] === 'J2N_RetryCatalog' && c[2] === '').length")
            .asInt();
    };
    EXPECT_EQ(retries(), 0);
    // "Try again" has the program ask its server again, then waits for the
    // catalog as at start.
    ASSERT_TRUE(view.Click(".status-actions .btn-primary"));
    EXPECT_EQ(retries(), 1);
    EXPECT_EQ(view.Phase(), "loading");
    view.Eval("window.__scenario.init = [1]");
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'steps'"));
}

TEST_F(PageTest, AnExistingConfigurationOffersTheChatFirst) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Returning()));
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'welcome'"));
    EXPECT_EQ(view.Focused(), "Open chat");
    ASSERT_TRUE(view.Click(".status-actions .btn-primary"));
    EXPECT_EQ(view.Eval("window.__calls.filter((c) => c[1] === 'J2N_RunParlette').length").asInt(),
              1);
}

TEST_F(PageTest, AGatewayFileWithoutItsKeysOffersTheStepsNotTheChat) {
    // After the reset command: the gateway file stays (2), while the keys
    // and the selection are gone (provider 0 is the default, without a key).
    PageScenario scenario = Fresh();
    scenario.init = {2};
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(scenario));
    ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'steps'"));
    EXPECT_EQ(view.Step(), "provider");
    EXPECT_TRUE(Texts(view, ".badge").empty()) << "nothing is in use";
    EXPECT_EQ(view.Errors(), Json::Value(Json::arrayValue));
}

// ---- commands

TEST_F(PageTest, HelpTermsAndSupportGoThroughTheProgram) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    const Json::Value first = view.CallsOf("send")[0];
    ASSERT_EQ(first[1].asString(), "SetWindowSize");
    int width = 0;
    int height = 0;
    ASSERT_EQ(std::sscanf(first[2].asCString(), "%d,%d", &width, &height), 2) << first;
    EXPECT_TRUE(width >= 640 && width <= 960 && height >= 480 && height <= 660) << first;

    Next(view);
    Next(view);
    ASSERT_EQ(view.Step(), "key");
    ASSERT_TRUE(view.Click(".help-line .link"));
    ASSERT_TRUE(view.Click("#links .link:nth-child(1)"));
    ASSERT_TRUE(view.Click("#links .link:nth-child(2)"));
    ASSERT_TRUE(view.Click("#links .link:nth-child(3)"));
    EXPECT_EQ(
        view.Eval("window.__calls.filter((c) => c[0] === 'send' && c[1] !== 'SetWindowSize')"),
        Array({Array({"send", "J2N_OpenTutorial", "3"}), Array({"send", "J2N_OpenTutorial", "3"}),
               Array({"send", "J2N_OpenTos", ""}), Array({"send", "J2N_OpenKefu", ""})}));
}

TEST_F(PageTest, NothingIsFetchedFromTheNetwork) {
    for (const char* page : {"locales/index.html", "skin/loading.html"}) {
        SCOPED_TRACE(page);
        PageView view(960, 620);
        ASSERT_TRUE(view.Open(Fresh(), page));
        view.Pump(300);
        ASSERT_FALSE(view.Requests().empty());
        for (const std::string& uri : view.Requests()) {
            EXPECT_EQ(uri.rfind("file://", 0), 0u) << uri;
        }
    }
}

// ---- keyboard

TEST_F(PageTest, TheWholeFlowWorksWithTheKeyboardAlone) {
    PageView view(960, 620);
    ASSERT_TRUE(view.Open(Fresh()));
    const std::string focus_visible =
        "(() => { const a = document.activeElement; const v = a.classList.contains('choice-input') "
        "? a.nextElementSibling : a; const s = getComputedStyle(v); return s.outlineStyle !== "
        "'none' && parseFloat(s.outlineWidth) >= 2; })()";

    EXPECT_EQ(view.Focused(), "provider=0");
    EXPECT_TRUE(view.Eval(focus_visible).asBool()) << "visible focus";
    view.Press(GDK_KEY_Down);
    EXPECT_EQ(view.Focused(), "provider=1");
    EXPECT_EQ(Checked(view, "provider"), "1") << "arrows choose";
    view.Press(GDK_KEY_Return);
    ASSERT_EQ(view.Step(), "model");
    EXPECT_EQ(view.Focused(), "model=0");
    view.Press(GDK_KEY_Down);
    EXPECT_EQ(view.Focused(), "model=1");
    view.Press(GDK_KEY_Escape);
    ASSERT_EQ(view.Step(), "provider") << "Escape goes back";
    EXPECT_EQ(view.Focused(), "provider=1");
    view.Press(GDK_KEY_Return);
    EXPECT_EQ(view.Focused(), "model=1") << "the choice was kept";
    view.Press(GDK_KEY_Return);

    ASSERT_EQ(view.Step(), "key");
    EXPECT_EQ(view.Focused(), "api-key=");
    view.Press(GDK_KEY_Return);
    EXPECT_EQ(view.Step(), "key") << "an empty key does not move on";
    view.Type("sk-Ant-42");
    view.Press(GDK_KEY_Tab);
    EXPECT_EQ(view.Eval("document.activeElement.getAttribute('aria-label')").asString(),
              "Show key");
    EXPECT_TRUE(view.Eval(focus_visible).asBool());
    view.Press(GDK_KEY_space);
    EXPECT_EQ(view.Eval("document.querySelector('input[name=api-key]').type").asString(), "text");
    EXPECT_EQ(view.Eval("document.activeElement.getAttribute('aria-pressed')").asString(), "true");
    view.Press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(view.Focused(), "api-key=sk-Ant-42");
    view.Press(GDK_KEY_Return);

    ASSERT_EQ(view.Step(), "agent");
    EXPECT_EQ(view.Focused(), "agent=-1:-1");
    view.Press(GDK_KEY_Down);
    view.Press(GDK_KEY_Down);
    EXPECT_EQ(view.Focused(), "agent=0:1");
    view.Press(GDK_KEY_Return);

    ASSERT_EQ(view.Step(), "review");
    EXPECT_EQ(view.Focused(), "Deploy");
    EXPECT_TRUE(view.Eval(focus_visible).asBool());
    view.Press(GDK_KEY_Return);
    ASSERT_EQ(view.Phase(), "deploying");
    EXPECT_EQ(view.CallsOf("Fun_SelectAgent"), Array({Array({"Fun_SelectAgent", 0, 1})}));
    EXPECT_EQ(view.CallsOf("Fun_SelectModel"),
              Array({Array({"Fun_SelectModel", 1, 1, "", "", "sk-Ant-42"})}));

    view.Eval("JS_DeployEnvState(-1)");
    EXPECT_EQ(view.Focused(), "Try again");
    view.Press(GDK_KEY_Escape);
    ASSERT_EQ(view.Step(), "review") << "Escape leaves the failure for the settings";
    EXPECT_EQ(view.Focused(), "Deploy");
    // Shift+Tab from the Deploy button reaches Back; Enter on it goes back.
    view.Press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(view.Focused(), "Back");
    view.Press(GDK_KEY_Return);
    EXPECT_EQ(view.Step(), "agent");
    view.Press(GDK_KEY_Return);
    view.Press(GDK_KEY_space);  // Space activates the focused Deploy button
    ASSERT_EQ(view.Phase(), "deploying");
    view.Eval("JS_DeployEnvState(1)");
    EXPECT_EQ(view.Focused(), "Open chat");
    view.Press(GDK_KEY_Return);
    EXPECT_EQ(view.Eval("window.__calls.filter((c) => c[1] === 'J2N_RunParlette').length").asInt(),
              1);
    EXPECT_EQ(view.Errors(), Json::Value(Json::arrayValue));
}

}  // namespace
}  // namespace lumbra::test
