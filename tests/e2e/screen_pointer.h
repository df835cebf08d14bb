#pragma once
// The test display's mouse pointer, out of the way of pictures.

namespace lumbra::test {

// Moves the pointer to the screen's bottom-right corner, so that no control
// in a picture shows the look it has under the pointer.
void MovePointerAway();

}  // namespace lumbra::test
