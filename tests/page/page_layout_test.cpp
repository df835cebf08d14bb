// The page holds together in every window the program can have, from its
// smallest size (640 x 480) to a full screen, at 150 % zoom, in both writing
// directions, and its texts and controls stand out from their backgrounds
// as WCAG AA asks.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <json/writer.h>

#include <functional>
#include <string>
#include <vector>

#include "page_view.h"

namespace lumbra::test {
namespace {

// Same fixtures as the language test, so layouts are measured with the same lists.
PageScenario Fresh() {
    PageScenario scenario;
    scenario.model_list = ReadFixture("fresh_models.b64");
    scenario.agent_list = ReadFixture("fresh_agents.b64");
    return scenario;
}

// What is wrong with the layout of the current view, as readable lines.
constexpr char kLayoutProblems[] = R"((() => {
  const problems = [];
  const root = document.documentElement;
  const width = root.clientWidth;
  if (root.scrollWidth > width + 1) problems.push('scrolls sideways by ' + (root.scrollWidth - width));
  for (const e of document.querySelectorAll('.app *')) {
    if (!e.getClientRects().length || e.closest('.visually-hidden')) continue;
    const text = Array.from(e.childNodes).filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join('');
    if (!text) continue;
    const r = e.getBoundingClientRect();
    if (r.left < -1 || r.right > width + 1) problems.push('outside the window: ' + text.slice(0, 40));
    const style = getComputedStyle(e);
    if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1) problems.push('cut off: ' + text.slice(0, 40));
  }
  // A heading that wraps does not leave a stub of a line behind: a character
  // or two of Japanese under a full line.
  for (const e of document.querySelectorAll('.rail-title, .title')) {
    if (!e.getClientRects().length) continue;
    const range = document.createRange();
    range.selectNodeContents(e);
    const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    if (lines.length > 1 && lines[lines.length - 1].width < lines[0].width * 0.3) {
      problems.push('a stub of a last line: ' + e.textContent.trim());
    }
  }
  const next = document.querySelector('.actions .btn-primary');
  if (next) {
    const r = next.getBoundingClientRect();
    if (r.top < 0 || r.bottom > innerHeight + 1) problems.push('the step button is out of view');
  }
  return problems;
})())";

// Texts below 4.5:1 (3:1 when large), control borders and the focus ring
// below 3:1, against the colour actually behind them.
constexpr char kContrastProblems[] = R"((() => {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return null;
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a), g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a), a: 1 });
  const luminance = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const ratio = (a, b) => {
    const x = luminance(a), y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  const behind = (e) => {
    const layers = [];
    for (let n = e; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c && c.a > 0) { layers.push(c); if (c.a >= 1) break; }
    }
    let bg = { r: 255, g: 255, b: 255, a: 1 };
    for (let i = layers.length - 1; i >= 0; --i) bg = over(layers[i], bg);
    return bg;
  };
  const problems = [];
  for (const e of document.querySelectorAll('body *')) {
    if (!e.getClientRects().length || e.closest('svg') || e.closest('.visually-hidden')) continue;
    if (e.closest('button:disabled')) continue;
    const style = getComputedStyle(e);
    const bg = behind(e);
    const text = Array.from(e.childNodes).filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join('');
    if (text && style.visibility !== 'hidden') {
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && parseInt(style.fontWeight, 10) >= 700);
      const r = ratio(over(parse(style.color), bg), bg);
      if (r < (large ? 3 : 4.5)) problems.push(text.slice(0, 40) + ': text ' + r.toFixed(2));
    }
    if (e.matches('.input, .choice-dot, .btn-secondary, .btn-icon')) {
      const r = ratio(over(parse(style.borderTopColor), bg), bg);
      if (r < 3) problems.push(e.className + ': border ' + r.toFixed(2));
    }
  }
  const root = document.documentElement;
  const probe = document.createElement('span');
  document.body.append(probe);
  const colour = (name) => { probe.style.color = getComputedStyle(root).getPropertyValue(name); return parse(getComputedStyle(probe).color); };
  for (const [ring, back] of [['--focus', '--bg'], ['--focus', '--surface'], ['--rail-focus', '--rail-bg']]) {
    const r = ratio(colour(ring), colour(back));
    if (r < 3) problems.push(ring + ' on ' + back + ': ' + r.toFixed(2));
  }
  probe.remove();
  return problems;
})())";

// Every view of the page in turn, driven as a mouse user would.
void ForEachView(PageView& view, const std::function<void(const std::string&)>& check) {
    // next submits the current step. Each check runs after the clicks that reach the view named by
    // its label, and the order matters because each view needs the input made before it.
    const auto next = [&] { view.Click("button[type=submit]"); };
    check("provider");
    view.Click("input[name=provider][value='7']");
    next();
    view.Click("input[name=model][value='-1']");
    check("model, doubao with a custom model");
    next();  // shows the missing name and endpoint
    check("model with errors");
    // These values have no spaces, so they cannot wrap. They test that long inputs do not widen or
    // overflow the layout.
    view.Fill("input[name=custom-model]",
              "a-custom-model-with-a-rather-long-name-that-does-not-break");
    view.Fill("input[name=endpoint]", "ep-20250901-0123456789abcdefghijklmnopqrstuvwxyz");
    next();
    check("key");
    view.Fill("input[name=api-key]",
              "sk-proj-averylongkeywithoutanyspacesatallthatmightoverflow0123456789");
    // Click takes the first .btn-icon in the document; the next label calls this view "key shown".
    view.Click(".btn-icon");
    check("key shown");
    next();
    check("agent");
    view.Click("input[name=agent][value='1:2']");
    next();
    check("review");
    next();
    check("deploying");
    // Calls the page's JS_DeployEnvState directly with -1 and later 1 to reach the failure and
    // success views without a real deployment. Between them the primary button of the status
    // actions is clicked.
    view.Eval("JS_DeployEnvState(-1)");
    check("failure");
    view.Click(".status-actions .btn-primary");
    view.Eval("JS_DeployEnvState(1)");
    check("success");
    // The whole walk must raise no script error. An empty JSON array is the only passing value.
    EXPECT_EQ(view.Errors(), Json::Value(Json::arrayValue));
}

class PageLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    }
};

// The heights are window heights minus the 40 px title bar: 480, 660 and 1080. At 150 % the
// smallest size leaves about 427 x 293 CSS pixels (640 / 1.5 and 440 / 1.5).
TEST_F(PageLayoutTest, NothingBreaksFromTheSmallestWindowToFullScreenAndAt150Percent) {
    struct Size {
        int width;
        int height;  // the page's part: the window's own title bar takes 40
        double zoom;
        const char* locale;
    } sizes[] = {
        {640, 440, 1.0, "en_GB"},   {640, 440, 1.5, "en_GB"},   {640, 440, 1.5, "ar_EG"},
        {640, 440, 1.5, "de_DE"},   {960, 620, 1.0, "en_GB"},   {960, 620, 1.5, "ru_RU"},
        {1920, 1040, 1.0, "en_GB"}, {1920, 1040, 1.5, "he_IL"}, {960, 620, 1.0, "ja_JP"},
        {960, 620, 1.5, "ja_JP"},
    };
    for (const Size& size : sizes) {
        // For {640, 440, 1.5, "ar_EG"} the label is "640x440 at 150% ar_EG"; static_cast<int>(1.5
        // * 100) gives 150.
        const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                  " at " + std::to_string(static_cast<int>(size.zoom * 100)) +
                                  "% " + size.locale;
        // A new view for each size, so zoom and window size never carry over from the previous
        // case.
        PageView view(size.width, size.height);
        view.SetZoom(size.zoom);
        ASSERT_TRUE(view.Open(Fresh(), "locales/index.html", std::string("?lc=") + size.locale));
        ForEachView(view, [&](const std::string& name) {
            // Gives the engine 50 ms more after the last action before the layout is measured.
            view.Pump(50);
            const Json::Value problems = view.Eval(kLayoutProblems);
            // A passing view returns an empty array; each entry names one problem, such as
            // sideways scrolling or cut-off text.
            EXPECT_EQ(problems, Json::Value(Json::arrayValue)) << where << ", " << name;
        });
    }
}

TEST_F(PageLayoutTest, TextsAndControlsMeetTheContrastMinimum) {
    // Contrast is checked at 960 wide in English and at 640 wide in Arabic, right-to-left, both
    // 620 high.
    for (const auto& [width, locale] : {std::pair{960, "en_GB"}, std::pair{640, "ar_EG"}}) {
        PageView view(width, 620);
        ASSERT_TRUE(view.Open(Fresh(), "locales/index.html", std::string("?lc=") + locale));
        ForEachView(view, [&](const std::string& name) {
            // The script stacks the ancestors' background colours over white to get the colour
            // actually behind each element. For example, black text on white gives (1 + 0.05) / (0
            // + 0.05) = 21. Text needs 4.5, or 3 when it is at least 24 px or 18.66 px bold.
            const Json::Value problems = view.Eval(kContrastProblems);
            EXPECT_EQ(problems, Json::Value(Json::arrayValue)) << locale << ", " << name;
        });
    }
}

}  // namespace
}  // namespace lumbra::test
