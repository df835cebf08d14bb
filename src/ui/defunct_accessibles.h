#pragma once
// Accessibles that outlive their widget.
//
// GTK 3's accessibles of buttons, labels, entries, windows and a few more
// answer no state set at all once their widget is destroyed. The desktop's
// accessibility bridge keeps such objects in its cache for a while and reads
// their states whenever a screen reader asks for the cache, so every dialog a
// user closes made it log critical assertions and hand the reader an object
// it could not describe. After `AnswerDefunctForDestroyedWidgets()` those
// accessibles answer the state ATK has for this case, "defunct", instead.

namespace lumbra::ui {

// Idempotent; call on the UI thread after the toolkit is initialised and
// before the first widget is created.
void AnswerDefunctForDestroyedWidgets();

}  // namespace lumbra::ui
