// The window's identity on the desktop: the 32 × 32 icon compiled in as raw RGBA (made from the
// artwork at build time) and the name the desktop entry knows the window by.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "config/config.hpp"

namespace quelt::window {

inline constexpr int icon_side = 32;
inline constexpr std::size_t icon_bytes = std::size_t{icon_side} * icon_side * 4;

// Unpremultiplied RGBA, row by row from the top.
extern const std::array<std::uint8_t, icon_bytes> icon_rgba;

// The program name and class of every window (X11 WM_CLASS, the Wayland app id): the desktop
// entry's StartupWMClass and file name.
inline constexpr std::string_view window_class = config::identifier;

}  // namespace quelt::window
