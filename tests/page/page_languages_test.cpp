// The product page and the loading page speak the language the program asks
// for in "?lc=", with the locale names of the program's language table.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <json/writer.h>

#include <string>

#include "app/language_table.h"
#include "page_view.h"

namespace lumbra::test {
namespace {

// Each load gets its own scenario built from the same fixtures, so the locale is the only thing
// that differs between pages.
PageScenario Fresh() {
    PageScenario scenario;
    scenario.model_list = ReadFixture("fresh_models.b64");
    scenario.agent_list = ReadFixture("fresh_agents.b64");
    return scenario;
}

// Cuts at the first '-' or '_', so "en_GB" and "en-GB" both give "en". A tag with neither
// character comes back whole, because find_first_of returns npos and substr then keeps everything.
std::string PrimarySubtag(const std::string& tag) {
    return tag.substr(0, tag.find_first_of("-_"));
}

class PageLanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp stops the test body from running, so no view is made without a
        // display.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    }
};

TEST_F(PageLanguageTest, EveryLocaleNameOfTheLanguageTableGetsItsOwnTexts) {
    PageView view(960, 620);
    // The English title and loading text form the baseline. en_GB must match them, and every other
    // locale must differ from them.
    ASSERT_TRUE(view.Open(Fresh(), "locales/index.html", "?lc=en_GB"));
    const std::string english_title = view.Eval("document.title").asString();
    const std::string english_loading = [&] {
        view.Open(Fresh(), "skin/loading.html", "?lc=en_GB");
        return view.Eval("document.getElementById('text').textContent").asString();
    }();

    for (const app::LanguageRow& row : app::LanguageRows()) {
        const std::string locale(row.locale_name);
        SCOPED_TRACE(std::string(row.language) + " " + locale);
        const bool english = locale == "en_GB";
        // Only these two locales expect right-to-left; every other row must report "ltr".
        const bool rtl = locale == "ar_EG" || locale == "he_IL";

        ASSERT_TRUE(view.Open(Fresh(), "locales/index.html", "?lc=" + locale));
        ASSERT_TRUE(view.WaitFor("document.documentElement.dataset.phase === 'steps'"));
        // Only primary subtags are compared, because the page's tag uses '-' where the table uses
        // '_'.
        EXPECT_EQ(PrimarySubtag(view.Eval("document.documentElement.lang").asString()),
                  PrimarySubtag(locale));
        EXPECT_EQ(view.Eval("document.documentElement.dir").asString(), rtl ? "rtl" : "ltr");
        // Comparing two bools makes one check do two jobs: it requires the English title for en_GB
        // and forbids it for every other row, which catches a locale that quietly shows English.
        EXPECT_EQ(view.Eval("document.title").asString() == english_title, english);
        // Every slot of every text shown was filled.
        EXPECT_FALSE(view.Eval("/\\{[A-Za-z]+\\}/.test(document.body.innerText)").asBool())
            << view.Eval("document.body.innerText").asString();

        ASSERT_TRUE(view.Open(Fresh(), "skin/loading.html", "?lc=" + locale));
        EXPECT_EQ(PrimarySubtag(view.Eval("document.documentElement.lang").asString()),
                  PrimarySubtag(locale));
        EXPECT_EQ(view.Eval("document.documentElement.dir").asString(), rtl ? "rtl" : "ltr");
        EXPECT_EQ(
            view.Eval("document.getElementById('text').textContent").asString() == english_loading,
            english);
    }
}

TEST_F(PageLanguageTest, OtherLocaleNamesFallBackSensibly) {
    struct Case {
        const char* query;
        const char* tag;
    } cases[] = {
        {"?lc=zh_CN", "zh-CN"},  // simplified Chinese, when the program passes it
        {"?lc=zh_TW", "zh-HK"},   {"?lc=pt_BR", "pt-PT"}, {"?lc=DE-de", "de-DE"},
        {"?lc=xx_XX", "en-GB"},   {"?lc=", "en-GB"},      {"", "en-GB"},
        {"?lc=%3Cb%3E", "en-GB"},
    };
    PageView view(960, 620);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(view.Open(Fresh(), "locales/index.html", c.query));
        EXPECT_EQ(view.Eval("document.documentElement.lang").asString(), c.tag);
    }
}

}  // namespace
}  // namespace lumbra::test
