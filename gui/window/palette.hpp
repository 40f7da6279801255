/*
 * Defines an 8-bit RGBA colour with value equality, its two conversions into ImGui's packed and
 * float forms, and the named colours the window draws with.
 */
#pragma once
// The window's colours, shared by the frame, the pages and the tests that check them.

#include <cstdint>

// Only declared here, so this header needs no ImGui include; to_imgui_vec4's definition sees the
// full type.
struct ImVec4;

namespace eovanti::gui {

struct Colour {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  // Alpha defaults to opaque, so a colour given three values, as every palette entry is, draws
  // solid.
  uint8_t a = 255;
  friend bool operator==(const Colour&, const Colour&) = default;
};

uint32_t to_imgui_u32(Colour c);
ImVec4 to_imgui_vec4(Colour c);

namespace palette {
inline constexpr Colour accent{74, 80, 214};
inline constexpr Colour dark_text{30, 30, 50};
inline constexpr Colour muted{120, 120, 130};
inline constexpr Colour green{34, 168, 80};
inline constexpr Colour red{220, 60, 60};
inline constexpr Colour amber{204, 148, 0};
inline constexpr Colour border{220, 220, 232};
inline constexpr Colour page_background{248, 248, 252};
inline constexpr Colour white{255, 255, 255};
inline constexpr Colour section_text{50, 50, 70};
inline constexpr Colour bottom_bar_fill{242, 242, 248};
inline constexpr Colour success_fill{240, 255, 245};
inline constexpr Colour success_border{160, 220, 185};
inline constexpr Colour error_fill{255, 243, 243};
inline constexpr Colour error_border{240, 180, 180};
inline constexpr Colour notice_fill{245, 245, 250};
inline constexpr Colour notice_text{60, 60, 90};
}  // namespace palette

}  // namespace eovanti::gui
