#include "web/webview2/engine/caret_rest.h"

#include "web/webview2/engine/view_drawing.h"

namespace lumbra::webview2::engine {
namespace {

// While a view's caret rests, GTK's settings (one object for the whole
// program) carry the desktop's own blink under this key, so that whichever
// view takes input next gives it back.
constexpr char kRestingKey[] = "lumbra-caret-resting-blink-ms";

int SettingInt(GtkSettings* settings, const char* name) {
    int value = 0;
    g_object_get(settings, name, &value, nullptr);
    return value;
}

int RestingBlinkMs(GtkSettings* settings) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(settings), kRestingKey));
}

}  // namespace

CaretRest::CaretRest(WebKitWebView* view) : view_(view) {
    settings_ = gtk_widget_get_settings(GTK_WIDGET(view));
    if (settings_ == nullptr) {
        return;
    }
    gboolean blink = TRUE;
    g_object_get(settings_, "gtk-cursor-blink", &blink, nullptr);
    const int pace = SettingInt(settings_, "gtk-cursor-blink-time");
    blink_ms_ = RestingBlinkMs(settings_);
    if (blink_ms_ == 0 && blink && pace > 0 && pace < kStillCaretBlinkMs) {
        blink_ms_ = pace;
    }
    if (blink_ms_ == 0) {
        return;  // the caret is still already
    }
    g_signal_connect(view, "key-press-event", G_CALLBACK(OnInput), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(OnInput), this);
    g_signal_connect(view, "focus-in-event", G_CALLBACK(OnInput), this);
    g_signal_connect(view, "focus-out-event", G_CALLBACK(OnFocusOut), this);
}

CaretRest::~CaretRest() {
    StopTimer();
    g_signal_handlers_disconnect_by_data(view_, this);
    // The program's other text boxes blink again.
    if (const int resting = settings_ != nullptr ? RestingBlinkMs(settings_) : 0; resting != 0) {
        g_object_set_data(G_OBJECT(settings_), kRestingKey, nullptr);
        g_object_set(settings_, "gtk-cursor-blink-time", resting, nullptr);
    }
}

gboolean CaretRest::OnInput(GtkWidget*, GdkEvent* event, gpointer self) {
    // A modifier alone (Shift, Ctrl, the Alt of Alt+Tab) leaves WebKit's
    // caret where its blink is; starting the count of halves over at it
    // would rest the caret in a hidden half as often as not.
    if (event->type == GDK_KEY_PRESS && event->key.is_modifier) {
        return GDK_EVENT_PROPAGATE;
    }
    static_cast<CaretRest*>(self)->Wake();
    return GDK_EVENT_PROPAGATE;
}

gboolean CaretRest::OnFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    // WebKit hides the caret of a view without the focus; the focus coming
    // back starts it over.
    static_cast<CaretRest*>(self)->StopTimer();
    return GDK_EVENT_PROPAGATE;
}

void CaretRest::Wake() {
    StopTimer();
    if (blink_ms_ == 0) {
        return;
    }
    // Handled before the view passes the event on to the page's process, so
    // that the caret the event shows again already blinks at this pace.
    if (const int resting = RestingBlinkMs(settings_); resting != 0) {
        g_object_set_data(G_OBJECT(settings_), kRestingKey, nullptr);
        g_object_set(settings_, "gtk-cursor-blink-time", resting, nullptr);
    } else if (SettingInt(settings_, "gtk-cursor-blink-time") >= kStillCaretBlinkMs) {
        blink_ms_ = 0;  // the desktop has turned blinking off since
        return;
    }
    blink_start_us_ = g_get_monotonic_time();
    const int timeout_s = SettingInt(settings_, "gtk-cursor-blink-timeout");
    if (timeout_s > 0 && timeout_s < G_MAXINT / 1000) {
        timer_ = g_timeout_add(static_cast<guint>(timeout_s) * 1000, OnIdle, this);
    }
}

gboolean CaretRest::OnIdle(gpointer data) {
    auto* self = static_cast<CaretRest*>(data);
    // The middle of the next half in which the caret is shown: the halves
    // counted from the start of the blink alternate shown and hidden.
    const gint64 half_us = static_cast<gint64>(self->blink_ms_) * 1000 / 2;
    const gint64 since = g_get_monotonic_time() - self->blink_start_us_;
    gint64 next = since / half_us + 1;
    next += next % 2;
    const gint64 wait_us = next * half_us + half_us / 2 - since;
    self->timer_ = g_timeout_add(static_cast<guint>(wait_us / 1000), OnShownHalf, self);
    return G_SOURCE_REMOVE;
}

gboolean CaretRest::OnShownHalf(gpointer data) {
    auto* self = static_cast<CaretRest*>(data);
    self->timer_ = 0;
    if (RestingBlinkMs(self->settings_) == 0) {
        g_object_set_data(G_OBJECT(self->settings_), kRestingKey, GINT_TO_POINTER(self->blink_ms_));
        g_object_set(self->settings_, "gtk-cursor-blink-time", kStillCaretBlinkMs, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void CaretRest::StopTimer() {
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
}

}  // namespace lumbra::webview2::engine
