// The window's frame, settings page, dashboard and service buttons, driven frame by
// frame in a headless ImGui context: statuses come through the real status channel,
// service results through the real result channel, saves write real files under a
// temporary HOME.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/config/app_dirs.hpp"
#include "gui/config/gui_config_save.hpp"
#include "gui/tests/window/headless_harness.hpp"
#include "gui/window/gui_app.hpp"
#include "gui/window/ui_texts.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::gui {
namespace {

using testing::HeadlessHarness;
using ui::ItemKind;

// Draws GuiApp frame by frame in a HeadlessHarness and checks what it shows: texts, badge colours,
// enabled states and item geometry. The WindowPages fixture points HOME at a temporary directory
// so that app_dirs() and real saves land there. Its GuiServices load initial_config_ and count
// calls to the service lister. Starting the worker keeps the job receiver and status sender
// instead of running a worker, and each service action only records its name and result sender.
// Tests set initial_config_ before open(), push status lists or action results through the kept
// channel ends, advance frames, and look items up by text or id.
class WindowPages : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    // The previous HOME is kept so that TearDown can put it back.
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("MCF_COUNT");
  }
  void TearDown() override {
    // The app is destroyed before HOME is restored, while the temporary directory still exists.
    app_.reset();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  GuiServices services() {
    GuiServices s;
    // Returns a copy of initial_config_ as it is when open() runs, so tests change it before
    // opening.
    s.load_config = [this] { return initial_config_; };
    // The real save, which writes under app_dirs() and so under the temporary HOME.
    s.save_config = [](const GuiConfig& c) { return save_gui_config(c); };
    s.app_dir = [] { return app_dirs(); };
    s.list_service = [this] {
      ++list_calls_;
      return listed_;
    };
    // No worker runs. The channel ends and the first list are kept for the test, and the redraw
    // callback is ignored.
    s.start_worker = [this](ChannelReceiver<ProbeTargetList> jobs, ChannelSender<ProfileStatusList> statuses,
                            ProbeTargetList targets, std::function<void()>) {
      jobs_.emplace(std::move(jobs));
      statuses_.emplace(std::move(statuses));
      first_targets_ = std::move(targets);
    };
    // Only the latest action's result sender is kept; earlier ones are replaced.
    const auto record = [this](std::string name, ServiceActionSender sender) {
      started_.push_back(std::move(name));
      sender_.emplace(std::move(sender));
    };
    // The target lists handed to actions are ignored. What a save posts is read through posted()
    // instead.
    s.start_action = [record](ServiceActionSender r, ProbeTargetList) { record("start", std::move(r)); };
    s.stop_action = [record](ServiceActionSender r) { record("stop", std::move(r)); };
    s.uninstall_action = [record](ServiceActionSender r) { record("uninstall", std::move(r)); };
    s.update_action = [record](ServiceActionSender r, std::filesystem::path, ProbeTargetList) {
      record("update", std::move(r));
    };
    s.install_action = [record](ServiceActionSender r, std::filesystem::path, ProbeTargetList) {
      record("install", std::move(r));
    };
    return s;
  }

  // Tall enough by default that the whole settings page shows without scrolling.
  void open(ImVec2 display = ImVec2(840, 1100)) {
    harness_ = std::make_unique<HeadlessHarness>(display);
    // The app is created inside a harness frame, and two more frames are drawn before the test
    // looks at any items.
    harness_->frame([&] { app_ = std::make_unique<GuiApp>(gui_app_new(CreationContext{}, services())); });
    frames(2);
  }
  std::function<void()> draw() {
    // Each frame the harness draws calls gui_app_update on the same app.
    return [this] { gui_app_update(*app_); };
  }
  void frames(int n) { harness_->frames(n, draw()); }
  bool click(std::string_view text, std::optional<ItemKind> kind = std::nullopt) {
    return harness_->click(text, draw(), kind);
  }
  HeadlessHarness& h() { return *harness_; }
  std::filesystem::path dir() const { return app_dirs(); }
  // Target lists posted to the worker since the window opened.
  std::vector<ProbeTargetList> posted() {
    std::vector<ProbeTargetList> lists;
    while (auto l = jobs_->try_receive()) lists.push_back(std::move(*l));
    return lists;
  }

  eovanti::testing::TempDir home_;
  std::optional<std::string> saved_home_;
  GuiConfig initial_config_;
  ServiceStatus listed_ = ServiceStatus::NotInstalled;
  int list_calls_ = 0;
  std::optional<ChannelReceiver<ProbeTargetList>> jobs_;
  std::optional<ChannelSender<ProfileStatusList>> statuses_;
  ProbeTargetList first_targets_;
  std::vector<std::string> started_;
  std::optional<ServiceActionSender> sender_;
  std::unique_ptr<HeadlessHarness> harness_;
  std::unique_ptr<GuiApp> app_;
};

// The status that shows as connected: it answers health, its backend is identified, and the device
// is connected.
ProfileStatus healthy_status() {
  ProfileStatus s;
  s.health_ok = true;
  s.backend_ok = true;
  s.connected = true;
  return s;
}

TEST_F(WindowPages, OpensOnTheDashboardWithTheDriverStoppedBeforeTheFirstList) {
  open();
  // The default configuration has one active profile, so the worker gets one target.
  EXPECT_EQ(first_targets_.size(), 1u) << "the worker starts with one target per active profile";
  EXPECT_EQ(list_calls_, 1) << "the agent's state is read at creation";
  EXPECT_TRUE(h().shown(ui_text::driver_stopped));
  EXPECT_FALSE(h().shown(ui_text::driver_running));
  const auto card = h().find(ui_text::card_disconnected, ItemKind::Badge);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->colour, palette::red);
  const auto count = h().find("0 / 1 connectés", ItemKind::Badge);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->colour, palette::red);
  EXPECT_TRUE(h().shown(dir().string())) << "the bottom bar shows the application directory";
  // While idle, the window asks to be repainted every 2 s; while a service action runs, this
  // becomes 100 ms.
  EXPECT_EQ(app_->repaint_after, std::chrono::milliseconds(2000));
}

TEST_F(WindowPages, OnlyTheLastOfSeveralQueuedStatusListsIsShown) {
  open();
  ProfileStatus mock;
  mock.health_ok = true;
  mock.mock = true;
  ProfileStatus silent;
  silent.message = "Driver injoignable : refused";
  statuses_->send({healthy_status()});
  statuses_->send({silent});
  statuses_->send({mock});
  // Three lists are queued before one frame; that frame keeps only the last.
  frames(1);
  ASSERT_EQ(app_->statuses.size(), 1u);
  EXPECT_EQ(app_->statuses[0], mock);
  EXPECT_EQ(app_->current_status, mock);
  frames(1);
  EXPECT_TRUE(h().shown(ui_text::driver_running));
  // A mock that answers health counts as running and connected.
  EXPECT_TRUE(h().shown("1 / 1 connectés"));
}

struct CardCase {
  const char* name;
  ProfileStatus status;
  // connected is the expected card state. warning tells whether the mismatch badge and its tooltip
  // should appear.
  bool connected;
  bool warning;
};
// Lets gtest print the case by its name instead of its bytes.
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class DashboardCards : public WindowPages, public ::testing::WithParamInterface<CardCase> {};

TEST_P(DashboardCards, CardAndCountFollowTheHealthyRule) {
  const CardCase& c = GetParam();
  open();
  statuses_->send({c.status});
  frames(2);
  // The card and the count badge must share one colour.
  const Colour colour = c.connected ? palette::green : palette::red;
  const auto card = h().find(c.connected ? ui_text::card_connected : ui_text::card_disconnected, ItemKind::Badge);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->colour, colour);
  const auto count = h().find(c.connected ? "1 / 1 connectés" : "0 / 1 connectés", ItemKind::Badge);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->colour, colour);
  EXPECT_EQ(h().shown(ui_text::card_mismatch), c.warning);
  if (c.warning) {
    // The tooltip appears only under the mouse, so the badge is hovered for a frame first.
    ASSERT_TRUE(h().hover(ui_text::card_mismatch, draw()));
    const auto tip = h().find(*c.status.message, ItemKind::Tooltip);
    EXPECT_TRUE(tip) << "the tooltip is the worker's message";
  }
}

// Builds a status by applying f to a default one.
ProfileStatus with(std::function<void(ProfileStatus&)> f) {
  ProfileStatus s;
  f(s);
  return s;
}

// Rows show the rule. Connected needs health, an identified backend, and either a connected device
// or a mock. An answering backend without a device shows disconnected. A mismatch shows
// disconnected with a warning, even when health and connection are set.
INSTANTIATE_TEST_SUITE_P(
    Statuses, DashboardCards,
    ::testing::Values(
        CardCase{"healthy", healthy_status(), true, false},
        CardCase{"simulated", with([](ProfileStatus& s) { s.health_ok = s.backend_ok = s.mock = true; }), true, false},
        CardCase{"silent", with([](ProfileStatus& s) { s.message = "Driver injoignable : refused"; }), false, false},
        CardCase{"answers_without_device", with([](ProfileStatus& s) { s.health_ok = s.backend_ok = true; }), false,
                 false},
        CardCase{"foreign_backend", with([](ProfileStatus& s) {
                   s.health_ok = s.connected = s.mismatch = true;
                   s.message = "Configuration non appliquée ou mauvais backend : MCF 1 attendu";
                 }),
                 false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowPages, ServiceButtonLabelsFollowTheAgentsState) {
  open();
  EXPECT_EQ(h().texts(ItemKind::Button),
            (std::vector<std::string>{"🔄", "📦  Installer le service", "🗑  Désinstaller", "▶  Démarrer"}));
  EXPECT_TRUE(h().shown(ui_text::service_not_installed));
  EXPECT_FALSE(h().shown(ui_text::env_notice));

  // listed_ is read again only on refresh, which is why the call count goes to 2 below.
  listed_ = ServiceStatus::Running;
  ASSERT_TRUE(click(ui_text::refresh_button));
  frames(1);
  EXPECT_EQ(list_calls_, 2);
  EXPECT_EQ(h().texts(ItemKind::Button),
            (std::vector<std::string>{"🔄", "Mettre à jour le service", "🗑  Désinstaller", "■  Arrêter"}));
  EXPECT_EQ(h().find(ui_text::service_running, ItemKind::Badge)->colour, palette::green);
  EXPECT_TRUE(h().shown(ui_text::env_notice));

  // The state is set directly, with no refresh. Stopped shows an amber badge, offers start, and
  // keeps update.
  app_->service_status = ServiceStatus::Stopped;
  frames(1);
  EXPECT_EQ(h().find(ui_text::service_stopped, ItemKind::Badge)->colour, palette::amber);
  EXPECT_TRUE(h().shown(ui_text::start_service));
  EXPECT_TRUE(h().shown(ui_text::update_service));
}

TEST_F(WindowPages, ServiceFailureShowsTheErrorBarUntilClosed) {
  open();
  ASSERT_TRUE(click(ui_text::uninstall_service));
  ASSERT_EQ(started_, std::vector<std::string>{"uninstall"});
  // The click itself marks the app busy, before any result comes back.
  EXPECT_TRUE(app_->service_busy);
  frames(1);
  EXPECT_EQ(app_->repaint_after, std::chrono::milliseconds(100));
  EXPECT_TRUE(h().shown(ui_text::service_busy));
  for (std::string_view b : {ui_text::install_service, ui_text::uninstall_service, ui_text::start_service}) {
    const auto button = h().find(b, ItemKind::Button);
    ASSERT_TRUE(button) << b;
    EXPECT_FALSE(button->enabled) << b << " is disabled while an action runs";
  }
  // A click on a disabled button starts nothing.
  ASSERT_TRUE(click(ui_text::start_service));
  EXPECT_EQ(started_.size(), 1u);

  // The result travels through the real channel. The frames that follow take it in and draw the
  // red bar, whose text is prefixed "! ".
  sender_->send(ServiceActionResult::failed("Erreur désinstallation : Suppression plist : refusé"));
  frames(2);
  EXPECT_FALSE(app_->service_busy);
  const auto bar = h().find("! Erreur désinstallation : Suppression plist : refusé");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->colour, palette::red);
  EXPECT_TRUE(h().find(ui_text::uninstall_service, ItemKind::Button)->enabled);

  // The close mark clears message_text, and the bar goes with it.
  ASSERT_TRUE(click(ui_text::close_mark));
  frames(1);
  EXPECT_FALSE(app_->message_text);
  EXPECT_FALSE(h().shown("! Erreur désinstallation : Suppression plist : refusé"));
}

TEST_F(WindowPages, ServiceSuccessShowsTheOkBarAndTheNewState) {
  open();
  ASSERT_TRUE(click(ui_text::install_service));
  ASSERT_EQ(started_, std::vector<std::string>{"install"});
  // Install writes the configuration before starting the action, and posts the saved targets to
  // the worker.
  EXPECT_TRUE(std::filesystem::exists(dir() / "config.json")) << "install saves first";
  EXPECT_EQ(posted().size(), 1u) << "and posts the saved targets";
  sender_->send(ServiceActionResult::done("Service installé et activé.", ServiceStatus::Running));
  frames(2);
  const auto bar = h().find("ok Service installé et activé.");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->colour, palette::green);
  // The new service state comes from the action's result; no refresh happens.
  EXPECT_EQ(app_->service_status, ServiceStatus::Running);
  EXPECT_TRUE(h().shown(ui_text::update_service));
}

TEST_F(WindowPages, StartWithABadConfigurationSavesNothingAndStartsNothing) {
  // An unreadable DTR makes the save before start fail.
  initial_config_.profiles[0].device_dtr = "peut-être";
  open();
  listed_ = ServiceStatus::Stopped;
  // Set directly to Stopped so that the start button is drawn.
  app_->service_status = ServiceStatus::Stopped;
  frames(1);
  ASSERT_TRUE(click(ui_text::start_service));
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(posted().empty());
  EXPECT_FALSE(app_->service_busy);
  ASSERT_TRUE(app_->message_text);
  EXPECT_TRUE(app_->message_is_error);
  EXPECT_EQ(app_->message_text->rfind("Configuration non enregistrée : MCF 1 : ", 0), 0u) << *app_->message_text;
  // .env is not written either, which confirms that the save stopped before any file.
  EXPECT_FALSE(std::filesystem::exists(dir() / ".env"));

  // Stop and uninstall need no save.
  app_->service_status = ServiceStatus::Running;
  frames(1);
  // Stop starts even though the configuration is invalid.
  ASSERT_TRUE(click(ui_text::stop_service));
  EXPECT_EQ(started_, std::vector<std::string>{"stop"});
}

TEST_F(WindowPages, SettingsCombosShowTheirTexts) {
  // This kind value equals no entry's value, yet the collapsed combo still shows the second
  // entry's label.
  initial_config_.profiles[0].device_kind = "kx450";
  open();
  ASSERT_TRUE(click(ui_text::page_settings));
  frames(1);
  EXPECT_EQ(app_->page, Page::Settings);
  EXPECT_TRUE(h().find("1/1", ItemKind::Combo));
  EXPECT_TRUE(h().find("MCF 1  ·  MCF 1", ItemKind::Selectable));
  EXPECT_TRUE(h().shown("Korvane KX450  ·  Port automatique  ·  HTTP :38917"));
  EXPECT_TRUE(h().shown("Capacité compilée : 1  ·  Actifs : 1"));
  EXPECT_TRUE(h().shown("http://127.0.0.1:38917"));
  EXPECT_FALSE(h().shown(ui_text::restart_notice)) << "hidden while the driver does not answer";

  ASSERT_TRUE(click("Korvane KX450", ItemKind::Combo));
  frames(1);
  std::vector<std::string> entries;
  for (const auto& item : h().items()) {
    if (item.kind == ItemKind::ComboEntry) {
      entries.push_back(item.text);
      EXPECT_FALSE(item.selected) << item.text << ": kx450 equals no entry's value";
    }
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"Détection automatique", "Korvane KX450", "Datamega FIS-NANO"}));
  EXPECT_EQ(app_->config.profiles[0].device_kind, "kx450") << "showing changes nothing";
  // Picking an entry stores that entry's value, not its label.
  ASSERT_TRUE(click("Datamega FIS-NANO", ItemKind::ComboEntry));
  EXPECT_EQ(app_->config.profiles[0].device_kind, "datamega");

  // The restart notice needs a driver that answers.
  statuses_->send({healthy_status()});
  frames(2);
  EXPECT_TRUE(h().shown(ui_text::restart_notice));
}

TEST_F(WindowPages, SpeedFieldTakesDigitsWithAPlusOnly) {
  open();
  ASSERT_TRUE(click(ui_text::page_settings));
  frames(1);
  // A trailing non-digit rejects the whole text, and the stored speed stays at its previous
  // 115200.
  ASSERT_TRUE(h().type_into("device_baud_0", "9600x", draw()));
  EXPECT_EQ(app_->config.profiles[0].device_baud, 115200u) << "9600x leaves the speed unchanged";
  ASSERT_TRUE(h().type_into("device_baud_0", "+9600", draw()));
  EXPECT_EQ(app_->config.profiles[0].device_baud, 9600u) << "+9600 stores 9600";
  // Typing "x" after the accepted text leaves the stored value at 9600.
  h().type("x", draw());
  EXPECT_EQ(app_->config.profiles[0].device_baud, 9600u);
  // Port values above 65535 are refused, and the stored port stays 38917.
  ASSERT_TRUE(h().type_into("driver_port_0", "70000", draw()));
  EXPECT_EQ(app_->config.profiles[0].driver_port, 38917) << "above 65535 is refused";
}

TEST_F(WindowPages, SaveWithABadDtrShowsTheErrorAndWritesNothing) {
  initial_config_.profiles[0].device_dtr = "peut-être";
  open();
  ASSERT_TRUE(click(ui_text::page_settings));
  frames(1);
  ASSERT_TRUE(click(ui_text::save_button));
  ASSERT_TRUE(app_->message_text);
  EXPECT_TRUE(app_->message_is_error);
  // A save error is prefixed "Erreur : MCF 1 : ", neither file is written, and nothing is posted
  // to the worker.
  EXPECT_EQ(app_->message_text->rfind("Erreur : MCF 1 : ", 0), 0u) << *app_->message_text;
  EXPECT_FALSE(std::filesystem::exists(dir() / ".env"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "config.json"));
  EXPECT_TRUE(posted().empty());
  frames(1);
  EXPECT_TRUE(h().shown("! " + *app_->message_text));
}

TEST_F(WindowPages, GoodSaveWritesBothFilesAndPostsTheTargets) {
  open();
  ASSERT_TRUE(click(ui_text::page_settings));
  frames(1);
  ASSERT_TRUE(h().type_into("name_0", "Caisse 1", draw()));
  ASSERT_TRUE(click(ui_text::save_button));
  EXPECT_TRUE(std::filesystem::exists(dir() / ".env"));
  EXPECT_TRUE(std::filesystem::exists(dir() / "config.json"));
  const auto lists = posted();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  // The posted list holds the single active profile, numbered from 1.
  EXPECT_EQ(lists[0][0].profile_number, 1u);
  EXPECT_EQ(app_->message_text, "Configuration enregistrée dans " + dir().string());
  EXPECT_FALSE(app_->message_is_error);
  frames(1);
  const auto bar = h().find("ok Configuration enregistrée dans " + dir().string());
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->colour, palette::green);
  // The new name appears in the profile selector right after saving.
  EXPECT_TRUE(h().shown("MCF 1  ·  Caisse 1"));
}

// The part of the window where the page shows: below the top bar, above the message bar
// (when it is shown) or the bottom bar.
struct PageArea {
  float top;
  float bottom;
};
// The central window's vertical span, cut at the top of the message bar when that bar's window is
// active.
PageArea page_area() {
  const ImGuiWindow* central = ImGui::FindWindowByName("##central");
  const ImGuiWindow* bar = ImGui::FindWindowByName("##message_bar");
  PageArea area{central->Pos.y, central->Pos.y + central->Size.y};
  if (bar && bar->Active) area.bottom = std::min(area.bottom, bar->Pos.y);
  return area;
}

class SaveButtonAtWindowSize : public WindowPages, public ::testing::WithParamInterface<ImVec2> {};

TEST_P(SaveButtonAtWindowSize, IsWholeAndClickableWithoutScrollingAndNeverUnderTheMessageBar) {
  const ImVec2 size = GetParam();
  open(size);
  statuses_->send({healthy_status()});  // the restart notice shares the row
  ASSERT_TRUE(click(ui_text::page_settings));
  frames(1);
  ASSERT_TRUE(h().shown(ui_text::restart_notice));

  // The save button must lie fully inside the page area and the window width, at its full 32 px
  // height.
  const auto expect_whole_and_in_view = [&] {
    const auto button = h().find(ui_text::save_button, ItemKind::Button);
    ASSERT_TRUE(button);
    const PageArea area = page_area();
    EXPECT_GE(button->min.y, area.top);
    EXPECT_LE(button->max.y, area.bottom);
    EXPECT_GE(button->min.x, 0.0f);
    EXPECT_LE(button->max.x, size.x);
    EXPECT_EQ(button->max.y - button->min.y, 32.0f);
  };
  // The first pass runs before any message bar exists. The second runs after the first save has
  // shown a message, so the bar must not cover the button.
  for (const char* moment : {"before the message bar", "under a message"}) {
    SCOPED_TRACE(moment);
    expect_whole_and_in_view();
    ASSERT_TRUE(click(ui_text::save_button));
    EXPECT_EQ(posted().size(), 1u) << "the click saved";
    ASSERT_TRUE(app_->message_text);
    EXPECT_FALSE(app_->message_is_error) << *app_->message_text;
    frames(1);
  }

  // The page at its longest (both collapsible sections open) scrolls above the row: its
  // last field can be brought into view, and then lies above the button.
  ImGuiIO& io = ImGui::GetIO();
  // Puts the mouse over the page at y = 120, applies the wheel for one frame, then clears it for
  // the next frame.
  const auto scroll = [&](float wheel) {
    io.MousePos = ImVec2(size.x / 2, 120.0f);
    io.MouseWheel = wheel;
    frames(1);
    io.MouseWheel = 0.0f;
    frames(1);
  };
  // Each section is opened only after scrolling down, because opening it lengthens the page.
  scroll(-100.0f);
  ASSERT_TRUE(click(ui_text::serial_options, ItemKind::Section));
  scroll(-100.0f);
  ASSERT_TRUE(click(ui_text::http_options, ItemKind::Section));
  scroll(-100.0f);
  ASSERT_TRUE(h().find("device_data_bits_0", ItemKind::Drag));
  ASSERT_TRUE(h().find("operation_journal_file_0", ItemKind::TextField));
  expect_whole_and_in_view();
  const auto key = h().find("api_key_0", ItemKind::TextField);
  const auto button = h().find(ui_text::save_button, ItemKind::Button);
  ASSERT_TRUE(key && button);
  // The last field ends above the button, so scrolling never pushes content under the button's
  // row.
  EXPECT_LE(key->max.y, button->min.y);
  EXPECT_GE(key->min.y, page_area().top);
}

// The default window size and the smallest one. Test names read like "840x640".
INSTANTIATE_TEST_SUITE_P(DefaultAndMinimum, SaveButtonAtWindowSize, ::testing::Values(ImVec2(840, 640), ImVec2(660, 500)),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param.x)) + "x" +
                                  std::to_string(static_cast<int>(info.param.y));
                         });

TEST_F(WindowPages, CapacityTextOnBothPagesWhenTheCountIsNotOne) {
  initial_config_.mcf_count = 2;
  open();
  // An active count of 2 exceeds the capacity of 1. The red warning shows on both pages, and the
  // count combo reads "2/1".
  const std::string text = "Nombre d'appareils actifs invalide : 2. La capacité maximale de cette édition est 1.";
  const auto on_dashboard = h().find(text);
  ASSERT_TRUE(on_dashboard);
  EXPECT_EQ(on_dashboard->colour, palette::red);
  ASSERT_TRUE(click(ui_text::page_settings));
  frames(1);
  EXPECT_TRUE(h().shown(text));
  EXPECT_TRUE(h().find("2/1", ItemKind::Combo));
}

TEST_F(WindowPages, WithNoActiveProfileTheSingleEntryIsDisabled) {
  initial_config_.mcf_count = 0;
  open();
  // With no active profile the dashboard count reads 0 / 0, and the only selector entry is
  // disabled.
  EXPECT_TRUE(h().shown("0 / 0 connectés"));
  ASSERT_TRUE(click(ui_text::page_settings));
  frames(1);
  const auto entry = h().find("MCF 1  ·  MCF 1", ItemKind::Selectable);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->enabled);
}

}  // namespace
}  // namespace eovanti::gui
