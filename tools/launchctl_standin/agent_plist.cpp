/*
 * Parses the XML form of an agent property list into an AgentJob, returning a text that names the
 * problem when the document is rejected. Reader is a small recursive-descent reader over a
 * string_view cursor. document checks the prolog and the root plist element. element and
 * element_from pick the value kind from the tag name, and container_from recurses for arrays and
 * dictionaries while depth_ bounds the nesting. character_data resolves entities.
 * parse_agent_plist then looks keys up in the root dictionary with find, string_entry and
 * boolean_entry, leaving AgentJob's defaults in place for absent keys.
 */
#include "tools/launchctl_standin/agent_plist.hpp"

#include <charconv>
#include <optional>

#include "driver/common/unicode_text.hpp"

namespace eovanti::launchctl {

namespace {

// Deepest nesting of arrays and dictionaries read; the reader recurses once per level,
// so a document of nothing but opening tags must not reach the stack's end.
constexpr int kMaxNesting = 32;

// One parsed element; which fields are meaningful depends on kind. real, date and data elements
// become Other, keeping their text, so they can sit under keys that are skipped.
struct Value {
  enum class Kind { String, Integer, Boolean, Array, Dict, Other };
  Kind kind = Kind::Other;
  std::string text;  // String, Integer
  bool boolean = false;
  std::vector<Value> items;                            // Array
  std::vector<std::pair<std::string, Value>> entries;  // Dict
};

// The name runs from after '<' or '</' up to whitespace, '/' or '>', so "<string/>" yields name
// "string" with empty set.
struct Tag {
  std::string name;
  bool closing = false;
  bool empty = false;  // <name/>
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Whitespace and comments may come before and between the optional XML declaration, the optional
  // DOCTYPE and the root. Exactly one value must sit inside <plist>, and only whitespace and
  // comments may follow it.
  std::expected<Value, std::string> document() {
    skip_misc();
    if (starts("<?xml")) {
      const auto end = text_.find("?>", pos_);
      if (end == std::string_view::npos) return fail("unterminated XML declaration");
      pos_ = end + 2;
    }
    skip_misc();
    if (starts("<!DOCTYPE")) {
      if (skip_to_tag_end(false) == TagEnd::Missing) return fail("unterminated DOCTYPE");
    }
    skip_misc();
    auto root = tag();
    if (!root) return std::unexpected(root.error());
    // An empty <plist/> is rejected as well, since the root must hold a value.
    if (root->name != "plist" || root->closing || root->empty) return fail("the root element is not <plist>");
    auto value = element();
    if (!value) return value;
    auto end = tag();
    if (!end) return std::unexpected(end.error());
    if (end->name != "plist" || !end->closing) return fail("expected </plist>");
    skip_misc();
    if (pos_ != text_.size()) return fail("text after </plist>");
    return value;
  }

 private:
  // The offset is the cursor after the failing read, for example "expected </plist> (at byte
  // 120)", so it may point just past the offending tag.
  std::unexpected<std::string> fail(const std::string& what) const {
    return std::unexpected(what + " (at byte " + std::to_string(pos_) + ")");
  }

  bool starts(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  // Alternates skipping whitespace and comments until neither is next. An unterminated comment
  // moves the cursor to the end of the text.
  void skip_misc() {
    for (;;) {
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
        ++pos_;
      }
      if (!starts("<!--")) return;
      const auto end = text_.find("-->", pos_ + 4);
      pos_ = end == std::string_view::npos ? text_.size() : end + 3;
    }
  }

  enum class TagEnd { Missing, Closed, Empty };

  // Moves past the '>' (or "/>" where `empty_allowed`) that ends the current markup,
  // outside quoted values (which may hold either).
  TagEnd skip_to_tag_end(bool empty_allowed) {
    // Quote tracking keeps a '>' inside a quoted value, as in <a x="1>2">, from ending the markup
    // early.
    char quote = 0;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (empty_allowed && c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
        pos_ += 2;
        return TagEnd::Empty;
      } else if (c == '>') {
        ++pos_;
        return TagEnd::Closed;
      }
    }
    return TagEnd::Missing;
  }

  std::expected<Tag, std::string> tag() {
    skip_misc();
    // The '<' must come immediately after any whitespace and comments; stray text there fails.
    if (pos_ >= text_.size() || text_[pos_] != '<') return fail("expected an element");
    ++pos_;
    Tag t;
    if (pos_ < text_.size() && text_[pos_] == '/') {
      t.closing = true;
      ++pos_;
    }
    const auto name_start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '>' && text_[pos_] != '/' && text_[pos_] != ' ' && text_[pos_] != '\t' &&
           text_[pos_] != '\n' && text_[pos_] != '\r') {
      ++pos_;
    }
    t.name = std::string(text_.substr(name_start, pos_ - name_start));
    // Attributes are read past.
    const TagEnd end = skip_to_tag_end(true);
    if (end == TagEnd::Missing) return fail("unterminated element");
    t.empty = end == TagEnd::Empty;
    // The name is checked only after the whole tag has been skipped, so "<>" fails here rather
    // than as unterminated.
    if (t.name.empty()) return fail("element without a name");
    return t;
  }

  // Character data up to the next '<', with its entities and references resolved.
  std::expected<std::string, std::string> character_data() {
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '<') {
      const char c = text_[pos_];
      if (c != '&') {
        out += c;
        ++pos_;
        continue;
      }
      // The entity name runs to the first ';', so "&amp;" gives "amp" and "&#x41;" gives "#x41".
      const auto semicolon = text_.find(';', pos_);
      if (semicolon == std::string_view::npos) return fail("unterminated entity");
      const std::string_view name = text_.substr(pos_ + 1, semicolon - pos_ - 1);
      if (name == "amp") out += '&';
      else if (name == "lt") out += '<';
      else if (name == "gt") out += '>';
      else if (name == "quot") out += '"';
      else if (name == "apos") out += '\'';
      else if (name.starts_with('#')) {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        // For "#x41" the digits are "41" in base 16, giving 0x41. The digits must be consumed to
        // the end and must not be empty, so "&#;" and "&#12a;" both fail. Zero, values above
        // 0x10FFFF and surrogates are refused before append_utf8 sees them.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code == 0 || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
          return fail("invalid character reference");
        }
        append_utf8(out, code);
      } else {
        return fail("unknown entity &" + std::string(name) + ";");
      }
      pos_ = semicolon + 1;
    }
    return out;
  }

  std::expected<std::string, std::string> text_element(const Tag& open) {
    // <string/> gives an empty text without looking for a closing tag.
    if (open.empty) return std::string();
    auto text = character_data();
    if (!text) return text;
    auto close = tag();
    if (!close) return std::unexpected(close.error());
    // Markup inside the text is refused here, because character_data stops at its '<' and that tag
    // is not the matching close.
    if (!close->closing || close->name != open.name) return fail("expected </" + open.name + ">");
    return text;
  }

  std::expected<Value, std::string> element() {
    auto open = tag();
    if (!open) return std::unexpected(open.error());
    return element_from(*open);
  }

  // Takes an already-read opening tag, so container_from can reuse the tag it read while checking
  // for the container's end.
  std::expected<Value, std::string> element_from(const Tag& open) {
    if (open.closing) return fail("unexpected </" + open.name + ">");
    Value v;
    if (open.name == "true" || open.name == "false") {
      v.kind = Value::Kind::Boolean;
      v.boolean = open.name == "true";
      // <true/> and <true></true> are both accepted; any text between the two tags fails in tag()
      // as "expected an element".
      if (!open.empty) {
        auto close = tag();
        if (!close) return std::unexpected(close.error());
        if (!close->closing || close->name != open.name) return fail("expected </" + open.name + ">");
      }
      return v;
    }
    if (open.name == "string" || open.name == "integer" || open.name == "real" || open.name == "date" ||
        open.name == "data") {
      auto text = text_element(open);
      if (!text) return std::unexpected(text.error());
      v.kind = open.name == "string" ? Value::Kind::String : open.name == "integer" ? Value::Kind::Integer : Value::Kind::Other;
      v.text = std::move(*text);
      return v;
    }
    if (open.name == "array" || open.name == "dict") {
      // depth_ counts open containers, so the outermost dict sees 0, and a 33rd nested level sees
      // 32 and is refused. The decrement runs on the error path too, because the result is
      // returned only afterwards.
      if (depth_ == kMaxNesting) {
        return fail("arrays and dictionaries nested deeper than " + std::to_string(kMaxNesting) + " levels");
      }
      ++depth_;
      auto container = container_from(open);
      --depth_;
      return container;
    }
    return fail("unknown element <" + open.name + ">");
  }

  // The items of an array or the entries of a dictionary, up to its closing tag.
  std::expected<Value, std::string> container_from(const Tag& open) {
    const bool dict = open.name == "dict";
    Value v;
    v.kind = dict ? Value::Kind::Dict : Value::Kind::Array;
    if (open.empty) return v;
    for (;;) {
      auto next = tag();
      if (!next) return std::unexpected(next.error());
      if (next->closing) {
        if (next->name != open.name) return fail("expected </" + open.name + ">");
        return v;
      }
      if (!dict) {
        auto item = element_from(*next);
        if (!item) return item;
        v.items.push_back(std::move(*item));
        continue;
      }
      if (next->name != "key") return fail("expected <key> in <dict>");
      auto key = text_element(*next);
      if (!key) return std::unexpected(key.error());
      auto item = element();
      if (!item) return item;
      v.entries.emplace_back(std::move(*key), std::move(*item));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;  // arrays and dictionaries open around the current element
};

// A linear search, so among duplicate keys the first one wins.
const Value* find(const Value& dict, std::string_view key) {
  for (const auto& [k, v] : dict.entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::expected<std::string, std::string> string_entry(const Value& dict, std::string_view key) {
  const Value* v = find(dict, key);
  // An absent key reads as an empty string, so an empty <string/> Label is refused by the same "no
  // Label" check as a missing one.
  if (!v) return std::string();
  if (v->kind != Value::Kind::String) return std::unexpected(std::string(key) + " is not a string");
  return v->text;
}

std::expected<bool, std::string> boolean_entry(const Value& dict, std::string_view key) {
  const Value* v = find(dict, key);
  // An absent boolean key means false.
  if (!v) return false;
  if (v->kind == Value::Kind::Boolean) return v->boolean;
  // KeepAlive may also be a dictionary of conditions; any condition keeps the job alive.
  if (key == "KeepAlive" && v->kind == Value::Kind::Dict) return true;
  return std::unexpected(std::string(key) + " is not a boolean");
}

}  // namespace

std::expected<AgentJob, std::string> parse_agent_plist(std::string_view document) {
  auto root = Reader(document).document();
  if (!root) return std::unexpected(root.error());
  if (root->kind != Value::Kind::Dict) return std::unexpected(std::string("the property list is not a dictionary"));
  AgentJob job;
  // Each pair binds a key to a pointer into job, so one loop fills all four string fields. A
  // present key of the wrong kind stops the parse.
  for (auto [key, field] : {std::pair{"Label", &job.label}, std::pair{"WorkingDirectory", &job.working_directory},
                            std::pair{"StandardOutPath", &job.standard_out_path},
                            std::pair{"StandardErrorPath", &job.standard_error_path}}) {
    auto text = string_entry(*root, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  if (job.label.empty()) return std::unexpected(std::string("no Label"));
  // ProgramArguments is optional, but every item it holds must be a string.
  if (const Value* arguments = find(*root, "ProgramArguments")) {
    if (arguments->kind != Value::Kind::Array) return std::unexpected(std::string("ProgramArguments is not an array"));
    for (const Value& a : arguments->items) {
      if (a.kind != Value::Kind::String) return std::unexpected(std::string("ProgramArguments holds a non-string"));
      job.program_arguments.push_back(a.text);
    }
  }
  auto program = string_entry(*root, "Program");
  if (!program) return std::unexpected(program.error());
  // Program replaces the first argument: Program "/bin/tool" with ProgramArguments ["tool", "-v"]
  // gives ["/bin/tool", "-v"], and Program alone gives ["/bin/tool"].
  if (!program->empty()) {
    if (job.program_arguments.empty()) job.program_arguments.push_back(*program);
    else job.program_arguments[0] = *program;
  }
  // Either key may supply the program, but the resulting first argument must not be empty.
  if (job.program_arguments.empty() || job.program_arguments[0].empty()) {
    return std::unexpected(std::string("no Program or ProgramArguments"));
  }
  auto run_at_load = boolean_entry(*root, "RunAtLoad");
  if (!run_at_load) return std::unexpected(run_at_load.error());
  job.run_at_load = *run_at_load;
  auto keep_alive = boolean_entry(*root, "KeepAlive");
  if (!keep_alive) return std::unexpected(keep_alive.error());
  job.keep_alive = *keep_alive;
  // Absent keys keep the defaults of 10 and 5 seconds. The text must parse completely as a whole
  // number from 0 to 86400 inside an <integer>, so "30" gives 30 s, while "-1", "1.5", "+5" or a
  // <string>30</string> are refused.
  for (auto [key, field] : {std::pair{"ThrottleInterval", &job.throttle_interval}, std::pair{"ExitTimeOut", &job.exit_timeout}}) {
    const Value* entry = find(*root, key);
    if (!entry) continue;
    long long seconds = -1;
    const auto& t = entry->text;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
    if (entry->kind != Value::Kind::Integer || ec != std::errc() || end != t.data() + t.size() || seconds < 0 ||
        seconds > 86400) {
      return std::unexpected(std::string(key) + " is not a number of seconds");
    }
    *field = std::chrono::seconds(seconds);
  }
  return job;
}

}  // namespace eovanti::launchctl
