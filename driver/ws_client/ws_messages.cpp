#include "driver/ws_client/ws_messages.hpp"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "driver/ws_client/incoming_msg.hpp"

namespace eovanti {

namespace {

// The nesting depth the generic JSON reader accepts; deeper text is not JSON to it.
constexpr std::size_t kMaxJsonDepth = 128;

using Json = nlohmann::json;

// A reader of JSON events that handles every value other than a string or a container
// alike, in value().
class ValueReader : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

 protected:
  virtual bool value() = 0;
};

// Reads the top-level "_reqId" of a text in one pass, without building the value: the
// text must be one well-formed JSON object within the nesting limit; the last member of
// that name counts, as in a generic map, and only a string value is an id.
class RequestIdReader : public ValueReader {
 public:
  std::optional<std::string> take() { return failed_ ? std::nullopt : std::move(id_); }

  bool string(string_t& s) override {
    if (pending_ && depth_ == 1) {
      pending_ = false;
      id_ = std::move(s);
      return true;
    }
    return value();
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail();  // not an object
    return open();
  }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    if (depth_ == 1) pending_ = k == "_reqId";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  bool value() override {
    if (depth_ == 0) return fail();  // not an object
    if (pending_ && depth_ == 1) {
      pending_ = false;
      id_.reset();
    }
    return true;
  }
  bool open() {
    if (depth_ > 0 && !value()) return false;  // a container as a member's value
    if (++depth_ > kMaxJsonDepth) return fail();
    return true;
  }

  std::size_t depth_ = 0;
  bool pending_ = false;
  bool failed_ = false;
  std::optional<std::string> id_;
};

// Generic JSON: the value, or nothing when the text is not one well-formed JSON value
// within the nesting limit. One pass: the parser reports the depth of each container.
std::optional<Json> parse_generic_json(std::string_view text) {
  bool too_deep = false;
  const Json::parser_callback_t depth_check = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
      too_deep = true;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), depth_check, false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

bool is_pong_text(std::string_view text) {
  return is_pong(incoming_msg_from_str(text));
}

std::optional<std::string> ws_request_id(std::string_view text) {
  RequestIdReader reader;
  if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true)) {
    return std::nullopt;
  }
  return reader.take();
}

std::string with_request_id(std::string reply, const std::string& request_id) {
  std::optional<Json> value = parse_generic_json(reply);
  if (!value || !value->is_object()) return reply;
  (*value)["_reqId"] = request_id;
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace eovanti
