/*
 * Converts palette colours into ImGui's packed and float forms and installs the window's light
 * theme. apply_theme starts from ImGui's light defaults, so any colour slot it does not overwrite
 * keeps that default, and then sets rounding, borders and spacing.
 */
#include "gui/window/theme.hpp"

#include <imgui.h>

#include "gui/window/palette.hpp"

namespace eovanti::gui {
namespace {

// Scales 0–255 channels to ImGui's 0–1 floats, e.g. 74 becomes about 0.29; alpha defaults to
// opaque.
ImVec4 rgb(int r, int g, int b, int a = 255) {
  return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
                static_cast<float>(a) / 255.0f);
}
ImVec4 grey(int n, int a = 255) { return rgb(n, n, n, a); }

}  // namespace

// IM_COL32 packs the four bytes into one 32-bit value in ImGui's own channel order, the form
// draw-list calls take.
uint32_t to_imgui_u32(Colour c) { return IM_COL32(c.r, c.g, c.b, c.a); }
ImVec4 to_imgui_vec4(Colour c) { return rgb(c.r, c.g, c.b, c.a); }

void apply_theme(ImGuiStyle& style) {
  ImGui::StyleColorsLight(&style);
  ImVec4* c = style.Colors;

  // Texts: grey 60 at rest; disabled texts fade.
  c[ImGuiCol_Text] = grey(60);
  c[ImGuiCol_TextDisabled] = grey(150);
  // Windows white on a light panel fill, borders light.
  c[ImGuiCol_WindowBg] = grey(255);
  // Zero alpha makes child window fills, scrollbar tracks and table borders invisible rather than
  // black.
  c[ImGuiCol_ChildBg] = rgb(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = grey(255);
  c[ImGuiCol_Border] = rgb(220, 220, 230);
  c[ImGuiCol_BorderShadow] = rgb(0, 0, 0, 0);
  c[ImGuiCol_MenuBarBg] = rgb(248, 248, 252);
  // Text fields and checkboxes: light fill, blue tint on hover.
  c[ImGuiCol_FrameBg] = rgb(242, 242, 248);
  c[ImGuiCol_FrameBgHovered] = rgb(230, 231, 248);
  c[ImGuiCol_FrameBgActive] = rgb(230, 231, 248);
  c[ImGuiCol_CheckMark] = to_imgui_vec4(palette::accent);
  c[ImGuiCol_SliderGrab] = to_imgui_vec4(palette::accent);
  c[ImGuiCol_SliderGrabActive] = rgb(90, 96, 228);
  // Buttons keep the light greys.
  c[ImGuiCol_Button] = grey(230);
  c[ImGuiCol_ButtonHovered] = grey(220);
  c[ImGuiCol_ButtonActive] = grey(165);
  // Selection: the accent with a light alpha.
  c[ImGuiCol_Header] = rgb(74, 80, 214, 30);
  c[ImGuiCol_HeaderHovered] = rgb(230, 231, 248);
  c[ImGuiCol_HeaderActive] = rgb(74, 80, 214, 60);
  c[ImGuiCol_TextSelectedBg] = rgb(74, 80, 214, 30);
  c[ImGuiCol_NavHighlight] = to_imgui_vec4(palette::accent);
  c[ImGuiCol_Separator] = to_imgui_vec4(palette::border);
  c[ImGuiCol_SeparatorHovered] = rgb(90, 96, 228);
  c[ImGuiCol_SeparatorActive] = to_imgui_vec4(palette::accent);
  c[ImGuiCol_ScrollbarBg] = rgb(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = grey(205);
  c[ImGuiCol_ScrollbarGrabHovered] = grey(180);
  c[ImGuiCol_ScrollbarGrabActive] = to_imgui_vec4(palette::accent);
  c[ImGuiCol_TableBorderLight] = rgb(0, 0, 0, 0);
  c[ImGuiCol_TableBorderStrong] = rgb(0, 0, 0, 0);
  c[ImGuiCol_ModalWindowDimBg] = rgb(0, 0, 0, 24);

  style.WindowRounding = 10.0f;
  style.ChildRounding = 8.0f;
  style.FrameRounding = 6.0f;
  style.PopupRounding = 6.0f;
  style.GrabRounding = 6.0f;
  style.ScrollbarRounding = 6.0f;
  style.TabRounding = 6.0f;
  // Windows get no border, while frames and popups get a one-pixel outline in the Border colour.
  style.WindowBorderSize = 0.0f;
  style.FrameBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;

  // Spacing.
  style.WindowPadding = ImVec2(16.0f, 16.0f);
  style.ItemSpacing = ImVec2(8.0f, 7.0f);
  style.FramePadding = ImVec2(12.0f, 6.0f);
  style.IndentSpacing = 18.0f;
  style.CellPadding = ImVec2(4.0f, 3.0f);
}

}  // namespace eovanti::gui
