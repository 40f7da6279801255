#pragma once
// An ImGui context with no backend, for tests: a display size, the window's fonts in a
// built atlas, frames run in-process, and clicks and typing injected over the items
// that the last frame drew, found by their exact text.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/window/fonts.hpp"
#include "gui/window/widgets.hpp"

namespace eovanti::gui::testing {

class HeadlessHarness {
 public:
  explicit HeadlessHarness(ImVec2 display = ImVec2(840, 640));
  ~HeadlessHarness();
  HeadlessHarness(const HeadlessHarness&) = delete;
  HeadlessHarness& operator=(const HeadlessHarness&) = delete;

  // Runs one frame drawing with `draw`; the items it drew replace the last frame's.
  void frame(const std::function<void()>& draw);
  // Runs `count` frames with the same drawing.
  void frames(int count, const std::function<void()>& draw);

  // Items of the last frame.
  const std::vector<ui::DrawnItem>& items() const { return log_.items; }
  // The last-drawn item with exactly this text (and kind, when given).
  std::optional<ui::DrawnItem> find(std::string_view text, std::optional<ui::ItemKind> kind = std::nullopt) const;
  bool shown(std::string_view text) const { return find(text).has_value(); }
  // Texts of the last frame's items of a kind, in drawing order.
  std::vector<std::string> texts(ui::ItemKind kind) const;

  // Presses and releases the left button over the item's centre, drawing with `draw`;
  // false when no item of that text was drawn in the last frame.
  bool click(std::string_view text, const std::function<void()>& draw,
             std::optional<ui::ItemKind> kind = std::nullopt);
  // Clicks a text field, selects all of it and types the text (one frame).
  bool type_into(std::string_view field_id, std::string_view text, const std::function<void()>& draw);
  // Types more characters into the active field.
  void type(std::string_view text, const std::function<void()>& draw);
  // Moves the pointer over the item (no click).
  bool hover(std::string_view text, const std::function<void()>& draw);

 private:
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<WindowFonts> fonts_;
  ui::ItemLog log_;
};

}  // namespace eovanti::gui::testing
