/*
 * Tests the port-detection helpers: parsing configured USB vendor and product filters, picking a
 * single candidate path from a port list, and list_serial_ports reading a temporary directory laid
 * out like sysfs. The fixture creates class/tty entries whose device symlinks point into a devices
 * tree. That tree holds idVendor, idProduct and optional text files, so the lister has to climb
 * from the tty's device up to the USB device. list_ports_blocking is then checked with an injected
 * PortLister, both on its own and with a profile, and also with a lister that fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/transport/port_listing.hpp"

namespace eovanti {
namespace {

namespace fs = std::filesystem;

// Builds a USB entry with ids only; serial, manufacturer and product stay empty.
PortListEntry usb(std::string path, uint16_t vid, uint16_t pid) {
  return PortListEntry{std::move(path), UsbPortInfo{vid, pid, std::nullopt, std::nullopt, std::nullopt}};
}
// A port with no USB information, which no id filter can match.
PortListEntry plain(std::string path) { return PortListEntry{std::move(path), std::nullopt}; }

TEST(UsbIdFilter, Table) {
  // Each row pairs raw text with the normalized four-digit upper-case id, or nullopt when the text
  // is refused. Leading zeros are cut down to four digits ("000003eb" gives "03EB") or padded up
  // to four ("0" gives "0000"). One plus sign and blanks between the prefix and the digits are
  // accepted. A minus sign, a doubled plus, blanks inside the digits, non-hex letters and values
  // above FFFF are refused.
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"03eb", "03EB"},      {"0x6119", "6119"},     {"0x0x03EB", "03EB"},   {"0X0x03EB", std::nullopt},
      {"0X03eb", "03EB"},    {" 0x 3eb ", "03EB"},   {"+3EB", "03EB"},       {"-3EB", std::nullopt},
      {"+", std::nullopt},   {"", std::nullopt},     {"   ", std::nullopt},   {"0x", std::nullopt},
      {"0", "0000"},         {"000003eb", "03EB"},   {"FFFF", "FFFF"},       {"10000", std::nullopt},
      {"3e b", std::nullopt}, {"++3", std::nullopt}, {"0x0X3eb", "03EB"},    {"g1", std::nullopt},
  };
  // The text is quoted in the message so that blank rows can be told apart.
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(parse_usb_id_filter(text), expected) << "'" << text << "'";
  }
}

TEST(SelectCandidatePort, Table) {
  const auto korvane = usb("/dev/ttyACM0", 0x03EB, 0x6119);
  const auto korvane_twin = usb("/dev/cu.usbmodem1", 0x03EB, 0x6119);
  const auto datamega = usb("/dev/ttyUSB0", 0x05C6, 0x9018);
  const auto other = usb("/dev/ttyUSB1", 0x0403, 0x6001);
  const auto lookalike = plain("/dev/ttyACM1");
  struct Row {
    const char* vid;
    const char* pid;
    DeviceKind kind;
    std::vector<PortListEntry> ports;
    std::optional<std::string> expected;
  };
  const DeviceKind A = DeviceKind::Auto, K = DeviceKind::Korvane, D = DeviceKind::Datamega;
  // When both ids parse, only ports with that exact pair count, whatever the kind. When one id is
  // blank and the other is not, or either one is unreadable, there is no candidate. When both are
  // blank, Auto accepts a port with either known pair, while a fixed kind accepts only its own
  // pair. A result needs exactly one match, so the same device under two paths gives nothing.
  const std::vector<Row> rows = {
      {"03eb", "0x6119", A, {other, korvane, lookalike}, "/dev/ttyACM0"},
      {"03EB", "6119", D, {korvane, datamega}, "/dev/ttyACM0"},  // configured ids beat the kind
      {"0403", "6001", K, {other, korvane}, "/dev/ttyUSB1"},
      {"03EB", "6119", A, {korvane, korvane_twin}, std::nullopt},  // one device under two paths
      {"03EB", "6119", A, {}, std::nullopt},
      {"03EB", "", A, {korvane}, std::nullopt},  // one set, one empty
      {"", "6119", K, {korvane}, std::nullopt},
      {"zz", "6119", A, {korvane}, std::nullopt},  // unreadable
      {" ", "  ", A, {korvane, datamega}, std::nullopt},  // both known ids present
      {"", "", A, {korvane, other}, "/dev/ttyACM0"},
      {"", "", D, {korvane, datamega}, "/dev/ttyUSB0"},
      {"", "", K, {korvane, datamega}, "/dev/ttyACM0"},
      {"", "", K, {datamega, lookalike}, std::nullopt},
      {"", "", A, {lookalike, other}, std::nullopt},
  };
  // The row index is printed because rows have no names.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(select_candidate_port(row.vid, row.pid, row.kind, row.ports), row.expected) << "row " << i;
  }
}

TEST(SelectCandidatePort, Filters) {
  // /c pairs the 03EB vendor with the 9018 product, so it matches neither known pair. With Auto,
  // filter_kind_usb_ids matches nothing. single_candidate_name checks no ids: it only needs
  // exactly one entry.
  const std::vector<PortListEntry> ports = {usb("/a", 0x03EB, 0x6119), usb("/b", 0x05C6, 0x9018),
                                            usb("/c", 0x03EB, 0x9018), plain("/d")};
  EXPECT_EQ(filter_known_usb_ids(ports).size(), 2u);
  EXPECT_EQ(filter_kind_usb_ids(ports, DeviceKind::Datamega), std::vector<PortListEntry>{ports[1]});
  EXPECT_TRUE(filter_kind_usb_ids(ports, DeviceKind::Auto).empty());
  EXPECT_EQ(single_candidate_name({ports[2]}), "/c");
  EXPECT_EQ(single_candidate_name({}), std::nullopt);
}

// A throw-away sysfs tree.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X characters in place and creates the directory, so tmpl then
    // holds the real path. class/tty is created here so each test only adds entries.
    char tmpl[] = "/tmp/eovanti-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "class" / "tty");
  }
  // remove_all deletes the symlinks themselves and does not follow them into their targets.
  void TearDown() override { fs::remove_all(root_); }

  // Parent directories are created first. The stream is a temporary, so it is flushed and closed
  // at the end of the statement.
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A tty whose device link points at devices/{device}.
  void tty(const std::string& name, const std::string& device) {
    fs::create_directories(root_ / "devices" / device);
    fs::create_directories(root_ / "class" / "tty" / name);
    // The lister follows this link, and it finds the USB device by the id files placed in an
    // ancestor of the link's target.
    fs::create_directory_symlink(root_ / "devices" / device, root_ / "class" / "tty" / name / "device");
  }
  // The values end in a newline, as sysfs attributes do, so the lister has to strip it. With texts
  // off, the three descriptive files are absent and the matching fields come back as nullopt.
  void usb_device(const std::string& dir, const std::string& vid, const std::string& pid, bool texts) {
    write(root_ / "devices" / dir / "idVendor", vid + "\n");
    write(root_ / "devices" / dir / "idProduct", pid + "\n");
    if (texts) {
      write(root_ / "devices" / dir / "serial", "K12345\n");
      write(root_ / "devices" / dir / "manufacturer", "Korvane\n");
      write(root_ / "devices" / dir / "product", "KX450 MCF\n");
    }
  }

  fs::path root_;
};

TEST_F(FakeSysfs, ListsDeviceNodesWithTheirUsbDevice) {
  // ACM: the tty's device is the USB interface, one level below the USB device.
  usb_device("pci0/usb1/1-1", "03eb", "6119", true);
  tty("ttyACM0", "pci0/usb1/1-1/1-1:1.0");
  // FTDI: the tty's device sits one level deeper.
  usb_device("pci0/usb1/1-2", "05c6", "9018", false);
  tty("ttyUSB0", "pci0/usb1/1-2/1-2:1.0/ttyUSB0");
  // A real UART without USB, a placeholder 8250 port, and a virtual terminal.
  tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0");
  tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1");
  fs::create_directories(root_ / "class" / "tty" / "tty1");

  const auto ports = list_serial_ports(root_);
  ASSERT_TRUE(ports) << ports.error();
  // Paths are /dev/ plus the class entry name, listed in name order. ttyS1, under serial8250, and
  // tty1, which has no device link, are left out. Hex ids are read as numbers, so "03eb" becomes
  // 0x03EB.
  const std::vector<PortListEntry> expected = {
      {"/dev/ttyACM0", UsbPortInfo{0x03EB, 0x6119, "K12345", "Korvane", "KX450 MCF"}},
      {"/dev/ttyS0", std::nullopt},
      {"/dev/ttyUSB0", UsbPortInfo{0x05C6, 0x9018, std::nullopt, std::nullopt, std::nullopt}},
  };
  EXPECT_EQ(*ports, expected);
}

TEST_F(FakeSysfs, MissingTreeIsAListingFailure) {
  // A missing root gives the OS error text, not an empty list.
  const auto ports = list_serial_ports(root_ / "absent");
  ASSERT_FALSE(ports);
  EXPECT_EQ(ports.error(), "No such file or directory (os error 2)");
  // A regular file where the directory is expected.
  write(root_ / "file" / "class" / "tty", "x");
  EXPECT_FALSE(list_serial_ports(root_ / "file"));
}

TEST_F(FakeSysfs, BlockingTasks) {
  usb_device("usb1/1-1", "03eb", "6119", false);
  tty("ttyACM0", "usb1/1-1/1-1:1.0");
  // The lister captures the fixture, so both blocking helpers read the fake tree.
  const PortLister lister = [this] { return list_serial_ports(root_); };
  const auto listed = list_ports_blocking(lister);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  DriverProfileConfig config;  // default ids 03EB:6119
  // This overload ignores the configured port: it detects by ids and returns the path it found.
  config.device_port = "/dev/ignored";
  EXPECT_EQ(list_ports_blocking(config, lister), "/dev/ttyACM0");
  config.device_vid = "05C6";
  config.device_pid = "9018";
  // Ids that match no port give nullopt, not an error.
  EXPECT_EQ(list_ports_blocking(config, lister), std::nullopt);
}

TEST(PortListingTasks, ListingFailure) {
  // A lister failure becomes a serial DriverError with a fixed prefix from the plain overload. The
  // profile overload reports it only as no port found.
  const PortLister broken = [] { return PortListing(std::unexpected(std::string("udev indisponible"))); };
  const auto listed = list_ports_blocking(broken);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), DriverError::serial("Listage ports : udev indisponible"));
  EXPECT_EQ(list_ports_blocking(DriverProfileConfig{}, broken), std::nullopt);
}

}  // namespace
}  // namespace eovanti
