/*
 * Decodes image bytes with a GdkPixbuf loader and attaches the result to a control. An image
 * control gets it as its picture. Any other widget keeps it as object data, and a draw handler
 * paints it stretched over the whole allocation before drawing the children. The two keys on the
 * widget hold the image and the mark that the handler is connected, so a second call replaces the
 * image without connecting a second handler.
 */
#include "ui/background_image.h"

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"

namespace lumbra::ui {
namespace {

constexpr char kImageKey[] = "lumbra-background-image";
constexpr char kHandlerKey[] = "lumbra-background-handler";

// Gives an empty pointer for empty bytes or for bytes the loader cannot decode.
platform::GObjectPtr<GdkPixbuf> DecodeImage(std::string_view bytes) {
    platform::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool ok =
        !bytes.empty() &&
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    // A loader that was not closed is closed by its last reference; the
    // error it would report then is of no interest.
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf == nullptr) {
        return platform::GObjectPtr<GdkPixbuf>(nullptr);
    }
    // get_pixbuf returns the loader's own reference; the extra reference lets the pixbuf outlive
    // the loader.
    return platform::GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// Draws one child into the same cairo context, translated to the child's place by the container.
void DrawChild(GtkWidget* child, gpointer data) {
    auto* context = static_cast<std::pair<GtkWidget*, cairo_t*>*>(data);
    gtk_container_propagate_draw(GTK_CONTAINER(context->first), child, context->second);
}

// Paints the image over the whole control in place of its styled
// background, then the control's children on top of it.
gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer) {
    // Without an image it returns FALSE, so normal drawing takes place.
    auto* image = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(widget), kImageKey));
    if (image == nullptr) {
        return FALSE;
    }
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const int image_width = gdk_pixbuf_get_width(image);
    const int image_height = gdk_pixbuf_get_height(image);
    if (width > 0 && height > 0 && image_width > 0 && image_height > 0) {
        cairo_save(cr);
        // Each axis is scaled on its own, so the image fills the control without keeping its
        // aspect ratio. A 200x100 image on a 400x400 control is scaled by 2 across and by 4 down.
        cairo_scale(cr, static_cast<double>(width) / image_width,
                    static_cast<double>(height) / image_height);
        gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    if (GTK_IS_CONTAINER(widget)) {
        std::pair<GtkWidget*, cairo_t*> context{widget, cr};
        gtk_container_forall(GTK_CONTAINER(widget), DrawChild, &context);
    }
    // TRUE stops later handlers, including the default one, which is why the children were drawn
    // above.
    return TRUE;
}

}  // namespace

bool SetBackgroundImage(Control& control, std::string_view image_bytes) {
    platform::GObjectPtr<GdkPixbuf> image = DecodeImage(image_bytes);
    if (!image) {
        return false;
    }
    GtkWidget* widget = control.widget();
    if (GTK_IS_IMAGE(widget)) {
        // An image control keeps the size its layout gave it.
        int width = 0;
        int height = 0;
        gtk_widget_get_size_request(widget, &width, &height);
        // GTK reports -1 for a size that was never requested, and then the image goes in at its
        // own size.
        if (width > 0 && height > 0) {
            platform::GObjectPtr<GdkPixbuf> scaled(
                gdk_pixbuf_scale_simple(image.get(), width, height, GDK_INTERP_BILINEAR));
            gtk_image_set_from_pixbuf(GTK_IMAGE(widget), scaled ? scaled.get() : image.get());
        } else {
            gtk_image_set_from_pixbuf(GTK_IMAGE(widget), image.get());
        }
        return true;
    }
    // Replacing the data under the key drops the previous image's reference, and the widget
    // releases the last one when it goes.
    g_object_set_data_full(G_OBJECT(widget), kImageKey, image.release(), g_object_unref);
    if (g_object_get_data(G_OBJECT(widget), kHandlerKey) == nullptr) {
        g_signal_connect(widget, "draw", G_CALLBACK(OnDraw), nullptr);
        g_object_set_data(G_OBJECT(widget), kHandlerKey, GINT_TO_POINTER(1));
    }
    // Needed for the image painted in OnDraw to stand in place of the styled background.
    gtk_widget_set_app_paintable(widget, TRUE);
    gtk_widget_queue_draw(widget);
    return true;
}

}  // namespace lumbra::ui
