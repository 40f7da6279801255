#pragma once
// The window's light theme and spacing, installed into the ImGui style at creation.

struct ImGuiStyle;

namespace eovanti::gui {

// Light colours with the accent blue for hover, press and selection, rounded widgets
// with a thin border, white windows on a light panel fill, and the window's spacing.
void apply_theme(ImGuiStyle& style);

}  // namespace eovanti::gui
