/*
 * Holds the window's fixed texts as constexpr string views, grouped by where they appear, and
 * declares all(), which returns them as one list. Texts containing {} are fmt format strings that
 * the pages fill through fmt::runtime, in the order noted beside each.
 */
#pragma once
// Every fixed text of the window, exactly as it is shown to the user (the model keeps
// these bytes; only display_text changes what is drawn). The font atlas takes its glyph
// ranges from this list.

#include <span>
#include <string_view>

namespace eovanti::gui::ui_text {

// Frame.
inline constexpr std::string_view window_title = "E-Ovanti Driver";
// Symbols, emoji and accented letters here are multi-byte UTF-8, so size() on these views counts
// bytes, not characters.
inline constexpr std::string_view brand = "⬡  E-Ovanti";
inline constexpr std::string_view page_dashboard = "📊 Tableau de bord";
inline constexpr std::string_view page_settings = "⚙️ Paramètres";
inline constexpr std::string_view driver_label = "Driver";
inline constexpr std::string_view driver_running = "● En cours";
inline constexpr std::string_view driver_stopped = "○ Arrêté";
inline constexpr std::string_view folder_mark = "📂";
// Both marks end in a space, which separates them from the message text drawn after them.
inline constexpr std::string_view message_ok_mark = "ok ";
inline constexpr std::string_view message_error_mark = "! ";
inline constexpr std::string_view close_mark = "×";
// Filled with mcf_count and the compiled capacity.
inline constexpr std::string_view capacity_error =
    "Nombre d'appareils actifs invalide : {}. La capacité maximale de cette édition est {}.";

// Settings page.
inline constexpr std::string_view settings_heading = "Paramètres";
inline constexpr std::string_view active_devices = "Appareils actifs";
// Filled with a count, then a total, e.g. 2 and 4 give "2/4"; used for the combo preview and for
// each combo entry.
inline constexpr std::string_view count_of_capacity = "{}/{}";
inline constexpr std::string_view profiles_title = "Profils MCF";
// Filled with the one-based profile number and the name, so index 0 named A shows as "MCF 1  ·
// A".
inline constexpr std::string_view profile_entry = "MCF {}  ·  {}";
// Filled with the family name, the serial port text and the HTTP port, in that order.
inline constexpr std::string_view profile_summary = "{}  ·  {}  ·  HTTP :{}";
inline constexpr std::string_view capacity_summary = "Capacité compilée : {}  ·  Actifs : {}";
inline constexpr std::string_view automatic_port = "Port automatique";
inline constexpr std::string_view device_section = "Appareil";
inline constexpr std::string_view row_name = "Nom";
inline constexpr std::string_view row_device = "Appareil";
inline constexpr std::string_view row_port = "Port série";
inline constexpr std::string_view row_speed = "Vitesse";
inline constexpr std::string_view row_usb = "USB";
inline constexpr std::string_view vid = "VID";
inline constexpr std::string_view pid = "PID";
// Filled with the one-based profile number to form the name field's hint.
inline constexpr std::string_view name_hint = "MCF {}";
inline constexpr std::string_view port_hint = "COM3 / /dev/ttyUSB0";
inline constexpr std::string_view serial_options = "Options série";
inline constexpr std::string_view row_bits = "Bits";
inline constexpr std::string_view row_parity = "Parité";
inline constexpr std::string_view row_stop = "Stop";
inline constexpr std::string_view row_flow = "Flux";
inline constexpr std::string_view row_detection = "Détection (ms)";
inline constexpr std::string_view row_write = "Écriture (ms)";
inline constexpr std::string_view row_dtr = "DTR";
// These three are display labels only; the settings page stores "auto", "true" and "false" in
// their place.
inline constexpr std::string_view dtr_auto = "Auto";
inline constexpr std::string_view dtr_on = "Activé";
inline constexpr std::string_view dtr_off = "Désactivé";
// Shown for the stored family value "auto".
inline constexpr std::string_view automatic_detection = "Détection automatique";
inline constexpr std::string_view connections_section = "Connexions";
inline constexpr std::string_view row_address = "Adresse";
inline constexpr std::string_view row_http_port = "Port";
inline constexpr std::string_view row_token = "Jeton HTTP";
inline constexpr std::string_view token_hint = "Optionnel sur localhost";
inline constexpr std::string_view http_badge = "http://{}:{}";
inline constexpr std::string_view http_options = "Options HTTP";
inline constexpr std::string_view row_journal = "Journal";
inline constexpr std::string_view journal_hint = "Automatique si vide";
inline constexpr std::string_view row_cors = "Origines CORS";
inline constexpr std::string_view cors_hint = "Vide = aucune origine Web";
inline constexpr std::string_view remote_checkbox = "Compatibilité distante sans jeton";
inline constexpr std::string_view remote_tooltip = "Déconseillé : à utiliser uniquement pendant une migration";
inline constexpr std::string_view saas_section = "WebSocket SaaS";
inline constexpr std::string_view saas_active = "Actif";
inline constexpr std::string_view row_api_key = "Clé API";
inline constexpr std::string_view api_key_hint = "Clé fournie par le SaaS";
inline constexpr std::string_view restart_notice = "Redémarrage requis après enregistrement";
inline constexpr std::string_view save_button = "Enregistrer";
// Filled with the application directory path after a successful save.
inline constexpr std::string_view saved_message = "Configuration enregistrée dans {}";
// Filled with the error when the save button's save fails; the service buttons use
// config_not_saved instead.
inline constexpr std::string_view save_error = "Erreur : {}";

// Dashboard.
inline constexpr std::string_view overview_heading = "Vue d’ensemble";
inline constexpr std::string_view overview_subtitle = "État des connexions fiscales et du service";
inline constexpr std::string_view connected_count = "{} / {} connectés";
inline constexpr std::string_view card_connected = "Connecté";
inline constexpr std::string_view card_disconnected = "Déconnecté";
inline constexpr std::string_view card_ports = "{}  ·  HTTP :{}";
inline constexpr std::string_view card_mismatch = "Backend / configuration à vérifier";
inline constexpr std::string_view service_section = "Service système";
inline constexpr std::string_view service_subtitle = "launchd — LaunchAgent utilisateur";
inline constexpr std::string_view service_state = "État du service";
inline constexpr std::string_view service_not_installed = "○ Non installé";
inline constexpr std::string_view service_stopped = "⏸ Arrêté";
inline constexpr std::string_view service_running = "● En cours";
inline constexpr std::string_view refresh_button = "🔄";
inline constexpr std::string_view refresh_tooltip = "Actualiser le statut";
inline constexpr std::string_view service_busy = "⏳ Opération système en cours…";
inline constexpr std::string_view env_notice =
    "ℹ  Le service lit sa configuration depuis le fichier .env dans le répertoire de config.";

// Service buttons.
inline constexpr std::string_view update_service = "Mettre à jour le service";
inline constexpr std::string_view install_service = "📦  Installer le service";
inline constexpr std::string_view uninstall_service = "🗑  Désinstaller";
inline constexpr std::string_view stop_service = "■  Arrêter";
inline constexpr std::string_view start_service = "▶  Démarrer";
// Filled with the save error when a service action could not save the configuration before
// starting.
inline constexpr std::string_view config_not_saved = "Configuration non enregistrée : {}";

// All the texts above.
std::span<const std::string_view> all();

}  // namespace eovanti::gui::ui_text
