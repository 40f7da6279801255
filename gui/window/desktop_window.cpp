/*
 * Opens the desktop window and runs GuiApp in it. Window sizes come from the options, defaulting
 * to 840 x 640 with a minimum of 660 x 500. The callbacks handed to run_window share the app
 * pointer and the frame counter by reference. The app is built in create, so frame and
 * after_render depend on create running first, and the app is dropped once run_window returns.
 */
#include "gui/window/desktop_window.hpp"

#include <algorithm>
#include <memory>

#include "gui/window/ui_texts.hpp"
#include "gui/window/window_runner.hpp"

namespace eovanti::gui {

std::expected<void, std::string> run_desktop_window(const DesktopWindowOptions& options) {
  WindowOptions window;
  window.title = std::string(ui_text::window_title);
  window.width = options.size ? options.size->first : 840;
  window.height = options.size ? options.size->second : 640;
  window.min_width = 660;
  window.min_height = 500;
  window.frame_limit = options.frame_limit;

  std::unique_ptr<GuiApp> app;
  int frame = 0;
  WindowCallbacks callbacks;
  callbacks.create = [&](const CreationContext& context) {
    app = std::make_unique<GuiApp>(gui_app_new(context, options.services ? *options.services : system_gui_services()));
  };
  callbacks.frame = [&] {
    if (options.before_frame) options.before_frame(*app, frame);
    gui_app_update(*app);
    // max_wait can only shorten the app's own delay. Example: a repaint_after of 2000 ms with a 50
    // ms cap gives 50 ms.
    return options.max_wait ? std::min(app->repaint_after, *options.max_wait) : app->repaint_after;
  };
  callbacks.after_render = [&](int index) {
    if (options.after_render) options.after_render(*app, index);
    // Holds the index of the next frame, which before_frame receives.
    frame = index + 1;
  };
  callbacks.should_stop = options.stop;
  auto outcome = run_window(window, callbacks);
  // The window thread's state goes with the window; the worker and any service action
  // keep only their own ends of the channels.
  app.reset();
  return outcome;
}

}  // namespace eovanti::gui
