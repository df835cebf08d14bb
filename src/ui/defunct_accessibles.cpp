#include "ui/defunct_accessibles.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace lumbra::ui {
namespace {

using RefStateSet = AtkStateSet* (*)(AtkObject*);

// The toolkit's own ref_state_set of a class is kept on its type, so each
// class's replacement chains to exactly the function it replaced.
GQuark OriginalQuark() {
    return g_quark_from_static_string("lumbra-original-ref-state-set");
}

AtkStateSet* DefunctStateSet() {
    AtkStateSet* states = atk_state_set_new();
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
}

// One replacement per class: a subclass that chains up reaches its parent's
// replacement, which must call the parent's original, not the subclass's.
template <GType (*TypeOf)()>
AtkStateSet* RefStateSetOrDefunct(AtkObject* accessible) {
    if (gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)) == nullptr) {
        return DefunctStateSet();
    }
    const auto original =
        reinterpret_cast<RefStateSet>(g_type_get_qdata(TypeOf(), OriginalQuark()));
    AtkStateSet* states = original != nullptr ? original(accessible) : nullptr;
    return states != nullptr ? states : DefunctStateSet();
}

template <GType (*TypeOf)()>
void Guard() {
    // The class stays initialised for the life of the process, as every
    // widget class does once used.
    auto* klass = ATK_OBJECT_CLASS(g_type_class_ref(TypeOf()));
    if (klass->ref_state_set == &RefStateSetOrDefunct<TypeOf>) {
        return;
    }
    g_type_set_qdata(TypeOf(), OriginalQuark(), reinterpret_cast<gpointer>(klass->ref_state_set));
    klass->ref_state_set = &RefStateSetOrDefunct<TypeOf>;
}

}  // namespace

void AnswerDefunctForDestroyedWidgets() {
    // Parents before children: a subclass initialised here copies its
    // parent's slot before overriding it, and one initialised later inherits
    // the parent's replacement.
    Guard<gtk_window_accessible_get_type>();
    Guard<gtk_label_accessible_get_type>();
    Guard<gtk_entry_accessible_get_type>();
    Guard<gtk_spin_button_accessible_get_type>();
    Guard<gtk_button_accessible_get_type>();
    Guard<gtk_toggle_button_accessible_get_type>();
    Guard<gtk_radio_button_accessible_get_type>();
    Guard<gtk_link_button_accessible_get_type>();
    Guard<gtk_check_menu_item_accessible_get_type>();
}

}  // namespace lumbra::ui
