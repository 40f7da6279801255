/*
 * Each constant is exact bytes for tests that compare written files byte for byte, so any change
 * in key order, spacing, quoting or final newline changes the expected output. Each configuration
 * is paired with its config.json and its .env text.
 */
#pragma once
// Expected bytes of config.json and .env for the default configuration and for one with
// a journal, a token and a hosted-service key set.

#include <string_view>

#include "gui/config/gui_config.hpp"

namespace eovanti::testing {

// config.json form: two-space indentation, every profile field present even when empty, numbers
// and booleans unquoted, and no newline after the closing brace, where the raw string ends.
inline constexpr std::string_view kDefaultConfigJson = R"({
  "mcf_count": 1,
  "profiles": [
    {
      "name": "MCF 1",
      "device_kind": "auto",
      "device_port": "",
      "device_vid": "03EB",
      "device_pid": "6119",
      "device_baud": 115200,
      "device_data_bits": 8,
      "device_parity": "none",
      "device_stop_bits": 1,
      "device_flow_control": "none",
      "device_dtr": "auto",
      "device_write_timeout_ms": 3000,
      "device_auto_detect_timeout_ms": 1500,
      "datamega_client_type_format": "text",
      "datamega_tax_map": "A:T,B:R,C:E",
      "datamega_response_timeout_ms": 5000,
      "operation_journal_file": "",
      "driver_host": "127.0.0.1",
      "driver_port": 38917,
      "cors_origins": "",
      "http_api_token": "",
      "allow_unauthenticated_remote": false,
      "mcf_mock": false,
      "driver_mode": "local",
      "wss_url": "",
      "api_key": ""
    }
  ]
})";

// .env form: MCF_COUNT first, then each profile key with the MCF1_ prefix, then the same keys and
// values again without one, every line ending in a newline. Keys with an empty value get no line,
// and the order differs from config.json: the auto-detect time-out comes before DTR and the write
// time-out.
inline constexpr std::string_view kDefaultEnv =
    "MCF_COUNT=1\n"
    "MCF1_NAME=MCF 1\n"
    "MCF1_DEVICE_KIND=auto\n"
    "MCF1_DEVICE_VID=03EB\n"
    "MCF1_DEVICE_PID=6119\n"
    "MCF1_DEVICE_BAUD=115200\n"
    "MCF1_DEVICE_DATA_BITS=8\n"
    "MCF1_DEVICE_PARITY=none\n"
    "MCF1_DEVICE_STOP_BITS=1\n"
    "MCF1_DEVICE_FLOW_CONTROL=none\n"
    "MCF1_DEVICE_AUTO_DETECT_TIMEOUT_MS=1500\n"
    "MCF1_DEVICE_DTR=auto\n"
    "MCF1_DEVICE_WRITE_TIMEOUT_MS=3000\n"
    "MCF1_DATAMEGA_CLIENT_TYPE_FORMAT=text\n"
    "MCF1_DATAMEGA_TAX_MAP=A:T,B:R,C:E\n"
    "MCF1_DATAMEGA_RESPONSE_TIMEOUT_MS=5000\n"
    "MCF1_DRIVER_HOST=127.0.0.1\n"
    "MCF1_DRIVER_PORT=38917\n"
    "MCF1_ALLOW_UNAUTHENTICATED_REMOTE=false\n"
    "NAME=MCF 1\n"
    "DEVICE_KIND=auto\n"
    "DEVICE_VID=03EB\n"
    "DEVICE_PID=6119\n"
    "DEVICE_BAUD=115200\n"
    "DEVICE_DATA_BITS=8\n"
    "DEVICE_PARITY=none\n"
    "DEVICE_STOP_BITS=1\n"
    "DEVICE_FLOW_CONTROL=none\n"
    "DEVICE_AUTO_DETECT_TIMEOUT_MS=1500\n"
    "DEVICE_DTR=auto\n"
    "DEVICE_WRITE_TIMEOUT_MS=3000\n"
    "DATAMEGA_CLIENT_TYPE_FORMAT=text\n"
    "DATAMEGA_TAX_MAP=A:T,B:R,C:E\n"
    "DATAMEGA_RESPONSE_TIMEOUT_MS=5000\n"
    "DRIVER_HOST=127.0.0.1\n"
    "DRIVER_PORT=38917\n"
    "ALLOW_UNAUTHENTICATED_REMOTE=false\n";

// A configured profile: port, journal, token, key, CORS origins, simulation and the
// config.json-only fields set.
inline GuiConfig configured_gui_config() {
  GuiConfig config;
  // front() relies on a default GuiConfig holding one profile, as kDefaultConfigJson shows; fields
  // not set here keep their defaults, so the VID, PID, serial framing and time-outs read the same
  // in both golden pairs.
  McfProfileConfig& p = config.profiles.front();
  p.name = "Caisse";
  p.device_kind = "korvane";
  p.device_port = "/dev/ttyACM0";
  p.device_baud = 9600;
  // The one value written in double quotes in .env; the device port path is not quoted.
  p.operation_journal_file = "/tmp/j.sqlite3";
  p.driver_host = "0.0.0.0";
  p.driver_port = 40000;
  // A value with a comma and a space, written unquoted in .env.
  p.cors_origins = "https://a.example, http://b.example";
  p.http_api_token = "s3cret";
  p.allow_unauthenticated_remote = true;
  // Booleans are written as true and false in both files.
  p.mcf_mock = true;
  p.driver_mode = "saas";
  p.wss_url = "wss://x.example/api/mcf-ws";
  p.api_key = "key-1";
  return config;
}

// Differs from kDefaultConfigJson only in the fields set by configured_gui_config, with the same
// field order.
inline constexpr std::string_view kConfiguredConfigJson = R"({
  "mcf_count": 1,
  "profiles": [
    {
      "name": "Caisse",
      "device_kind": "korvane",
      "device_port": "/dev/ttyACM0",
      "device_vid": "03EB",
      "device_pid": "6119",
      "device_baud": 9600,
      "device_data_bits": 8,
      "device_parity": "none",
      "device_stop_bits": 1,
      "device_flow_control": "none",
      "device_dtr": "auto",
      "device_write_timeout_ms": 3000,
      "device_auto_detect_timeout_ms": 1500,
      "datamega_client_type_format": "text",
      "datamega_tax_map": "A:T,B:R,C:E",
      "datamega_response_timeout_ms": 5000,
      "operation_journal_file": "/tmp/j.sqlite3",
      "driver_host": "0.0.0.0",
      "driver_port": 40000,
      "cors_origins": "https://a.example, http://b.example",
      "http_api_token": "s3cret",
      "allow_unauthenticated_remote": true,
      "mcf_mock": true,
      "driver_mode": "saas",
      "wss_url": "wss://x.example/api/mcf-ws",
      "api_key": "key-1"
    }
  ]
})";

// Compared with kDefaultEnv: the device port line comes before DEVICE_KIND, the journal path is
// quoted, and cors_origins, http_api_token and api_key appear as DRIVER_CORS_ORIGINS,
// DRIVER_API_TOKEN and DRIVER_API_KEY, in both the prefixed and unprefixed halves.
inline constexpr std::string_view kConfiguredEnv =
    "MCF_COUNT=1\n"
    "MCF1_NAME=Caisse\n"
    "MCF1_DEVICE_PORT=/dev/ttyACM0\n"
    "MCF1_DEVICE_KIND=korvane\n"
    "MCF1_DEVICE_VID=03EB\n"
    "MCF1_DEVICE_PID=6119\n"
    "MCF1_DEVICE_BAUD=9600\n"
    "MCF1_DEVICE_DATA_BITS=8\n"
    "MCF1_DEVICE_PARITY=none\n"
    "MCF1_DEVICE_STOP_BITS=1\n"
    "MCF1_DEVICE_FLOW_CONTROL=none\n"
    "MCF1_DEVICE_AUTO_DETECT_TIMEOUT_MS=1500\n"
    "MCF1_DEVICE_DTR=auto\n"
    "MCF1_DEVICE_WRITE_TIMEOUT_MS=3000\n"
    "MCF1_DATAMEGA_CLIENT_TYPE_FORMAT=text\n"
    "MCF1_DATAMEGA_TAX_MAP=A:T,B:R,C:E\n"
    "MCF1_DATAMEGA_RESPONSE_TIMEOUT_MS=5000\n"
    "MCF1_OPERATION_JOURNAL_FILE=\"/tmp/j.sqlite3\"\n"
    "MCF1_DRIVER_HOST=0.0.0.0\n"
    "MCF1_DRIVER_PORT=40000\n"
    "MCF1_DRIVER_CORS_ORIGINS=https://a.example, http://b.example\n"
    "MCF1_DRIVER_API_TOKEN=s3cret\n"
    "MCF1_ALLOW_UNAUTHENTICATED_REMOTE=true\n"
    "MCF1_DRIVER_API_KEY=key-1\n"
    "NAME=Caisse\n"
    "DEVICE_PORT=/dev/ttyACM0\n"
    "DEVICE_KIND=korvane\n"
    "DEVICE_VID=03EB\n"
    "DEVICE_PID=6119\n"
    "DEVICE_BAUD=9600\n"
    "DEVICE_DATA_BITS=8\n"
    "DEVICE_PARITY=none\n"
    "DEVICE_STOP_BITS=1\n"
    "DEVICE_FLOW_CONTROL=none\n"
    "DEVICE_AUTO_DETECT_TIMEOUT_MS=1500\n"
    "DEVICE_DTR=auto\n"
    "DEVICE_WRITE_TIMEOUT_MS=3000\n"
    "DATAMEGA_CLIENT_TYPE_FORMAT=text\n"
    "DATAMEGA_TAX_MAP=A:T,B:R,C:E\n"
    "DATAMEGA_RESPONSE_TIMEOUT_MS=5000\n"
    "OPERATION_JOURNAL_FILE=\"/tmp/j.sqlite3\"\n"
    "DRIVER_HOST=0.0.0.0\n"
    "DRIVER_PORT=40000\n"
    "DRIVER_CORS_ORIGINS=https://a.example, http://b.example\n"
    "DRIVER_API_TOKEN=s3cret\n"
    "ALLOW_UNAUTHENTICATED_REMOTE=true\n"
    "DRIVER_API_KEY=key-1\n";

}  // namespace eovanti::testing
