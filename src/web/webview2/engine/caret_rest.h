#pragma once
// A caret that stops blinking while the user does nothing, as GTK's own text
// boxes do.

#include <webkit2/webkit2.h>

namespace lumbra::webview2::engine {

// Once the view has gone the desktop's gtk-cursor-blink-timeout (ten seconds
// unless the desktop says otherwise) without a key (a modifier alone does
// not count), a click or the focus coming back, the caret of the page's text
// box stays shown and still; any of those starts the blinking again. Each blink costs WebKit a repaint of
// the caret in the page's process and a redraw of the view in the program's,
// for as long as the window has the focus, which for a chat left open is
// most of the day.
//
// WebKitGTK reads the blink's pace from GTK's settings but knows no timeout
// of its own, so the rest is a blink so slow that it never comes, set while
// the caret is shown: WebKit keeps the caret as it is when the pace changes.
// The caret is shown for the first half of each blink after the input that
// started it, so the pace changes in the middle of such a half, well clear
// of the moments WebKit hides or shows it.
class CaretRest {
  public:
    explicit CaretRest(WebKitWebView* view);
    ~CaretRest();
    CaretRest(const CaretRest&) = delete;
    CaretRest& operator=(const CaretRest&) = delete;

  private:
    static gboolean OnInput(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnIdle(gpointer data);
    static gboolean OnShownHalf(gpointer data);

    // Blinking again at the desktop's pace, from now.
    void Wake();
    void StopTimer();

    WebKitWebView* view_;
    GtkSettings* settings_ = nullptr;
    // The desktop's full blink in milliseconds; 0 when the caret never
    // blinks here anyway.
    int blink_ms_ = 0;
    // When the blink last started over with the caret shown.
    gint64 blink_start_us_ = 0;
    guint timer_ = 0;
    bool resting_ = false;
};

}  // namespace lumbra::webview2::engine
