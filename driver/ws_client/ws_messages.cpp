#include "driver/ws_client/ws_messages.hpp"

#include <cstddef>

#include <nlohmann/json.hpp>

namespace eovanti {

namespace {

// The nesting depth the generic JSON reader accepts; deeper text is not JSON to it.
constexpr std::size_t kMaxJsonDepth = 128;

using Json = nlohmann::json;

// Reads the text without building it, to tell whether it is the PONG command.
class PongReader : public nlohmann::json_sax<Json> {
 public:
  bool is_pong() const { return tag_ok_ && !failed_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& s) override {
    if (expect_tag()) {
      tag_pending_ = false;
      if (s != "PONG") return fail();
      tag_ok_ = true;
      return after_value();
    }
    return value();
  }
  bool start_object(std::size_t) override { return open(Container::Object); }
  bool start_array(std::size_t) override { return open(Container::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1 && k == "type") {
      if (seen_type_) return fail();  // duplicate tag
      seen_type_ = true;
      tag_pending_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  enum class Container { Object, Array };

  bool fail() {
    failed_ = true;
    return false;
  }
  // The next value is the tag: the "type" member, or the first element of the array.
  bool expect_tag() const {
    if (depth_ != 1) return false;
    if (top_ == Container::Object) return tag_pending_;
    return elements_ == 0;
  }
  bool value() {
    if (depth_ == 0 || expect_tag()) return fail();
    return after_value();
  }
  bool after_value() {
    if (depth_ == 1 && top_ == Container::Array) {
      ++elements_;
      if (elements_ > 1) return fail();  // PONG takes no element after its tag
    }
    return true;
  }
  bool open(Container c) {
    if (depth_ == 1 && expect_tag()) return fail();  // a tag that is not a string
    if (depth_ == 1 && top_ == Container::Array && !after_value()) return false;
    if (depth_ == 0) top_ = c;
    if (++depth_ > kMaxJsonDepth) return fail();
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) {
      // The whole value: an object needs its tag, an array had it as first element.
      if (!tag_ok_) return fail();
    }
    return true;
  }

  std::size_t depth_ = 0;
  Container top_ = Container::Object;
  std::size_t elements_ = 0;
  bool seen_type_ = false;
  bool tag_pending_ = false;
  bool tag_ok_ = false;
  bool failed_ = false;
};

// Only checks that the nesting stays within the reader's limit.
class DepthCheck : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
};

// Generic JSON: the value, or nothing when the text is not one well-formed JSON value.
std::optional<Json> parse_generic_json(std::string_view text) {
  DepthCheck check;
  if (!Json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json, true)) {
    return std::nullopt;
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

bool is_pong_text(std::string_view text) {
  PongReader reader;
  bool ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  return ok && reader.is_pong();
}

std::optional<std::string> ws_request_id(std::string_view text) {
  std::optional<Json> value = parse_generic_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("_reqId");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string with_request_id(std::string reply, const std::string& request_id) {
  std::optional<Json> value = parse_generic_json(reply);
  if (!value || !value->is_object()) return reply;
  (*value)["_reqId"] = request_id;
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace eovanti
