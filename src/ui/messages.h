#pragma once
// Window messages as the product's windows exchange them: numbered like the
// Windows messages they stand for, with two integer parameters and, where a
// message carries a record (the menu command), a payload that owns it.

#include <any>
#include <cstdint>
#include <string>

namespace lumbra::ui {

using WindowHandle = std::uint64_t;  // 0: no window

struct Message {
    std::uint32_t id = 0;
    std::intptr_t wparam = 0;
    std::intptr_t lparam = 0;
    std::any payload;
};

inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
// The lparam of a WM_CLOSE the user asked for (the window manager's close,
// a window's own close button); other closes (a command from another
// program, a signal) carry 0.
inline constexpr std::intptr_t kClosedByUser = 1;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_MENUCLICK = WM_USER + 121;

inline constexpr std::intptr_t SC_MINIMIZE = 0xF020;
inline constexpr std::intptr_t SC_MAXIMIZE = 0xF030;
inline constexpr std::intptr_t SC_MAXIMIZE_BY_CAPTION = 0xF032;  // double click on the caption
inline constexpr std::intptr_t SC_CLOSE = 0xF060;
inline constexpr std::intptr_t SC_RESTORE = 0xF120;

inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;

enum class ShowCommand { Hide, Show, Restore, Minimize, Maximize };

// The record of a clicked menu item, carried as the payload of WM_MENUCLICK.
struct MenuCommand {
    std::string name;
    std::string user_data;
    std::string text;
    bool checked = false;
};

}  // namespace lumbra::ui
