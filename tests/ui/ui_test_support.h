#pragma once
// Shared set-up of the tests that drive real GTK windows (run under
// xvfb-run): the UI thread, a skin folder with plain layout files, and a
// small window class that records what reaches it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_windows.h"
#include "ui/skin_resources.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace lumbra::test {

// A layout with a title bar, two buttons, an option, an edit box, a
// progress bar and a tab layout of two pages.
inline constexpr char kTestLayout[] = R"(<Window size="400,300" caption="0,0,0,30">
  <VerticalLayout>
    <HorizontalLayout height="30"><Label name="title" text="Test"/><Button name="btnA" text="A" width="40"/></HorizontalLayout>
    <Option name="opt" text="Check me" height="24"/>
    <Edit name="edit" height="24"/>
    <Progress name="bar" height="10"/>
    <TabLayout name="tabs">
      <VerticalLayout name="page0"><Label name="hidden" text="x" visible="false"/></VerticalLayout>
      <VerticalLayout name="page1"/>
    </TabLayout>
    <WkeWebkit2 name="ie" height="40"/>
  </VerticalLayout>
</Window>)";

class RecordingWindow : public ui::Window {
  public:
    explicit RecordingWindow(std::string class_name = "TestWndClass", std::string skin = "test.xml")
        : class_name_(std::move(class_name)), skin_(std::move(skin)) {}

    std::string GetWindowClassName() const override { return class_name_; }
    std::string GetSkinFile() const override { return skin_; }
    void Notify(ui::TNotify& notify) override {
        notifications.push_back(notify.type + ":" +
                                (notify.sender ? notify.sender->name() : std::string()));
        ui::Window::Notify(notify);
    }
    std::intptr_t HandleCustomMessage(ui::Message& message, bool& handled) override {
        if (message.id >= ui::WM_USER) {
            messages.push_back(message);
            handled = true;
        }
        return 0;
    }
    std::intptr_t OnSysCommand(ui::Message& message, bool& handled) override {
        system_commands.push_back(message.wparam);
        return ui::Window::OnSysCommand(message, handled);
    }

    std::vector<std::string> notifications;
    std::vector<ui::Message> messages;
    std::vector<std::intptr_t> system_commands;

  private:
    std::string class_name_;
    std::string skin_;
};

class UiTest : public ::testing::Test {
  public:
    static void Pump(int ms) {
        ui::PumpEventsUntil([] { return false; }, ms);
    }
    static bool PumpUntil(const std::function<bool()>& done, int max_ms = 5000) {
        ui::PumpEventsUntil(done, max_ms);
        return done();
    }

  protected:
    void SetUp() override {
        ASSERT_TRUE(ui::InitializeUiThread()) << "no display: run the UI tests under xvfb-run";
        WriteFile(skin / "test.xml", kTestLayout);
        ui::SetSkinFolder(skin.path());
        ui::SetResourceZip("", "");
    }
    void TearDown() override { Pump(50); }

    TempDir skin;
};

// Sends a key press to the window as the display would.
void PressKey(ui::Window& window, unsigned keyval);

// Saves what `window` shows as a PNG picture; false when it shows nothing
// yet or the file cannot be written.
bool SaveWindowPicture(ui::Window& window, const std::string& out);

// What the display shows over a control (see x_windows.h).
ScreenLook LookAtScreen(const ui::Control& control);

// Pumps the UI thread until the control shows text on screen (at most
// `max_ms`), and returns the last look.
ScreenLook WaitUntilShown(const ui::Control& control, int max_ms = 3000);

}  // namespace lumbra::test
