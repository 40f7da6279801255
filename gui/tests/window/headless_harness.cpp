/*
 * Runs an ImGui context with no platform or renderer backend, so tests can draw frames and inject
 * input in-process. The constructor creates the context, turns off the ini and log files, maps A
 * and End to fixed key indices and builds the font atlas. Each frame points the widgets' global
 * item log at this harness only while `draw` runs, so the log holds exactly what the last frame
 * drew. Lookups read that log, and click, hover and typing place the mouse at a logged item's
 * centre, then run more frames so ImGui sees each input change in its own frame.
 */
#include "gui/tests/window/headless_harness.hpp"

namespace eovanti::gui::testing {

namespace {
constexpr int kKeyA = 'A';
// Any index into KeysDown works here, as long as it differs from kKeyA.
constexpr int kKeyEnd = 300;
}  // namespace

HeadlessHarness::HeadlessHarness(ImVec2 display) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  // With the legacy key map, ImGui reads KeysDown[KeyMap[key]], so type_into raises
  // KeysDown[kKeyA] with Ctrl held to get select-all.
  io.KeyMap[ImGuiKey_A] = kKeyA;
  io.KeyMap[ImGuiKey_End] = kKeyEnd;
  fonts_ = std::make_unique<WindowFonts>();
  fonts_->install();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // ImGui needs a built atlas before NewFrame. The pixels are discarded, and any non-null texture
  // ID lets Render produce draw lists without a GPU.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

HeadlessHarness::~HeadlessHarness() {
  // The global log pointer is cleared before the context goes, so no later widget call writes into
  // this harness's log.
  ui::set_item_log(nullptr);
  ImGui::DestroyContext(context_);
}

void HeadlessHarness::frame(const std::function<void()>& draw) {
  ImGui::SetCurrentContext(context_);
  // The clear comes before `draw` runs, so find and texts only ever see the most recent frame.
  log_.items.clear();
  ui::set_item_log(&log_);
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  ui::set_item_log(nullptr);
}

void HeadlessHarness::frames(int count, const std::function<void()>& draw) {
  for (int i = 0; i < count; ++i) frame(draw);
}

// The scan runs backwards, so when several items share a text, the last-drawn one is returned.
std::optional<ui::DrawnItem> HeadlessHarness::find(std::string_view text, std::optional<ui::ItemKind> kind) const {
  for (auto it = log_.items.rbegin(); it != log_.items.rend(); ++it) {
    if (it->text == text && (!kind || it->kind == *kind)) return *it;
  }
  return std::nullopt;
}

std::vector<std::string> HeadlessHarness::texts(ui::ItemKind kind) const {
  std::vector<std::string> out;
  for (const auto& item : log_.items) {
    if (item.kind == kind) out.push_back(item.text);
  }
  return out;
}

bool HeadlessHarness::hover(std::string_view text, const std::function<void()>& draw) {
  const auto item = find(text);
  if (!item) return false;
  ImGuiIO& io = ImGui::GetIO();
  // Centre of the item's box, e.g. min (10,20) and max (110,40) give (60,30).
  io.MousePos = ImVec2((item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2);
  frames(2, draw);
  return true;
}

bool HeadlessHarness::click(std::string_view text, const std::function<void()>& draw,
                            std::optional<ui::ItemKind> kind) {
  const auto item = find(text, kind);
  if (!item) return false;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((item->min.x + item->max.x) / 2, (item->min.y + item->max.y) / 2);
  // The first frame only moves the pointer so the item becomes hovered. The press and the release
  // then each get a frame of their own, because ImGui reports a click on release over an item it
  // saw pressed.
  frame(draw);
  io.MouseDown[0] = true;
  frame(draw);
  io.MouseDown[0] = false;
  frame(draw);
  return true;
}

bool HeadlessHarness::type_into(std::string_view field_id, std::string_view text, const std::function<void()>& draw) {
  // The search is limited to TextField so that a label with the same text is not clicked instead.
  if (!click(field_id, draw, ui::ItemKind::TextField)) return false;
  ImGuiIO& io = ImGui::GetIO();
  // Ctrl+A selects the field's whole contents, so the typed text replaces them rather than being
  // appended. The keys are released in a separate frame.
  io.KeyCtrl = true;
  io.KeysDown[kKeyA] = true;
  frame(draw);
  io.KeysDown[kKeyA] = false;
  io.KeyCtrl = false;
  frame(draw);
  type(text, draw);
  return true;
}

void HeadlessHarness::type(std::string_view text, const std::function<void()>& draw) {
  ImGuiIO& io = ImGui::GetIO();
  // The copy supplies the NUL terminator that a string_view lacks. The queued characters are
  // consumed during the next frame, and a second frame follows.
  io.AddInputCharactersUTF8(std::string(text).c_str());
  frame(draw);
  frame(draw);
}

}  // namespace eovanti::gui::testing
