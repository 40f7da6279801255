/*
 * Gathers every text constant from the header into one static array and returns it as a span, for
 * callers that must walk all the texts at once.
 */
#include "gui/window/ui_texts.hpp"

#include <array>

namespace eovanti::gui::ui_text {

std::span<const std::string_view> all() {
  // Being static and constexpr, the array is built once and the returned span stays valid after
  // the call; a text added to the header but not listed here is absent from the span.
  static constexpr std::array texts{
      window_title, brand, page_dashboard, page_settings, driver_label, driver_running, driver_stopped,
      folder_mark, message_ok_mark, message_error_mark, close_mark, capacity_error, settings_heading,
      active_devices, count_of_capacity, profiles_title, profile_entry, profile_summary, capacity_summary,
      automatic_port, device_section, row_name, row_device, row_port, row_speed, row_usb, vid, pid, name_hint,
      port_hint, serial_options, row_bits, row_parity, row_stop, row_flow, row_detection, row_write, row_dtr,
      dtr_auto, dtr_on, dtr_off, automatic_detection, connections_section, row_address, row_http_port,
      row_token, token_hint, http_badge, http_options, row_journal, journal_hint, row_cors, cors_hint,
      remote_checkbox, remote_tooltip, saas_section, saas_active, row_api_key, api_key_hint, restart_notice,
      save_button, saved_message, save_error, overview_heading, overview_subtitle, connected_count,
      card_connected, card_disconnected, card_ports, card_mismatch, service_section, service_subtitle,
      service_state, service_not_installed, service_stopped, service_running, refresh_button,
      refresh_tooltip, service_busy, env_notice, update_service, install_service, uninstall_service,
      stop_service, start_service, config_not_saved};
  return texts;
}

}  // namespace eovanti::gui::ui_text
