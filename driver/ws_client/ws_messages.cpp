#include "driver/ws_client/ws_messages.hpp"

#include <cstddef>

#include <nlohmann/json.hpp>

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

// Reads the text without building it, to tell whether it is the PONG command.
class PongReader : public ValueReader {
 public:
  bool is_pong() const { return tag_ok_ && !failed_; }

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
  bool value() override {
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
  PongReader reader;
  bool ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  return ok && reader.is_pong();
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
