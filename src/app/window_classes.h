#pragma once
// The main window classes of the product's two programs: each program's
// single-instance channel is named after its class, so either program can
// reach the other.

namespace lumbra::app {

inline constexpr char kCorvaneWindowClass[] = "LumbraKestruneWndClass";
inline constexpr char kParletteWindowClass[] = "LumbraChatWndClass";

}  // namespace lumbra::app
