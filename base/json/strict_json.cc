#include "base/json/strict_json.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json/strict_scan.h"
#include "base/text/text.h"

namespace base::json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A pointer into the document that also records how far the lexer has read,
// so that refusals made by the builder below can say where they happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *cursor_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  const char** cursor_;
};

// The library's own wording without the token it quotes from the document.
std::string describe(const Value::exception& error, const std::string& last_token) {
  if (error.id == 406) {
    return "number out of range";
  }
  std::string text = error.what();
  const auto start = text.find("syntax error");
  if (start == std::string::npos) {
    return "syntax error";
  }
  text.erase(0, start);
  const std::string quoted = "; last read: '" + last_token + "'";
  if (const auto at = text.find(quoted); at != std::string::npos) {
    text.erase(at, quoted.size());
  }
  if (text.find("last read") != std::string::npos) {
    return "syntax error";
  }
  return text;
}

// What the builder and the checker share: the first refusal, worded with the
// byte offset where it happened.
class Refusals {
 public:
  Refusals(const char* begin, const char** cursor) : begin_(begin), cursor_(cursor) {}

  bool parse_error(std::size_t position, const std::string& last_token,
                   const Value::exception& error) {
    // `position` counts the bytes read, the offending one included.
    const std::size_t at = position == 0 ? 0 : position - 1;
    error_ = "invalid JSON at byte " + std::to_string(at) + ": " + describe(error, last_token);
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 protected:
  bool refuse(std::string_view what) {
    // The lexer has just read the last byte of the offending token.
    const std::size_t offset = static_cast<std::size_t>(*cursor_ - begin_);
    const std::size_t at = offset == 0 ? 0 : offset - 1;
    error_ = "invalid JSON at byte " + std::to_string(at) + ": " + std::string(what);
    return false;
  }

  bool refuse_depth(std::size_t max_depth) {
    return refuse("nesting deeper than " + std::to_string(max_depth));
  }

 private:
  const char* begin_;
  const char** cursor_;
  std::string error_;
};

// Builds the document from SAX events, refusing duplicate keys and nesting
// deeper than the limit. The first refusal stops the parse.
class StrictBuilder : public Refusals {
 public:
  StrictBuilder(const char* begin, const char** cursor, std::size_t max_depth)
      : Refusals(begin, cursor), max_depth_(max_depth) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool value) { return put(Value(value)); }
  bool number_integer(Value::number_integer_t value) { return put(Value(value)); }
  bool number_unsigned(Value::number_unsigned_t value) { return put(Value(value)); }
  bool number_float(Value::number_float_t value, const Value::string_t& /*text*/) {
    return put(Value(value));
  }
  bool string(Value::string_t& value) { return put(Value(std::move(value))); }
  bool binary(Value::binary_t& /*value*/) {
    return refuse("binary value");  // not produced by the JSON lexer
  }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Value::string_t& key) {
    Value& object = *stack_.back();
    if (object.contains(key)) {
      return refuse("duplicate key");
    }
    pending_ = &object[std::move(key)];
    return true;
  }

  Value take_root() { return std::move(root_); }

 private:
  bool put(Value value) {
    Value* slot = place();
    *slot = std::move(value);
    return true;
  }

  bool open(Value container) {
    if (stack_.size() >= max_depth_) {
      return refuse_depth(max_depth_);
    }
    Value* slot = place();
    *slot = std::move(container);
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // Where the next value goes: the root, the end of the open array, or the
  // member whose key was just read.
  Value* place() {
    if (stack_.empty()) {
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(nullptr);
      return &parent.back();
    }
    return pending_;
  }

  std::size_t max_depth_;
  Value root_;
  std::vector<Value*> stack_;
  Value* pending_ = nullptr;
};

// The builder's refusals without the document: values are dropped as they
// are read, and the keys of each open object are kept only to find a second
// one. Small objects are searched in place; a large one gets a hash set.
class StrictChecker : public Refusals {
 public:
  StrictChecker(const char* begin, const char** cursor, std::size_t max_depth)
      : Refusals(begin, cursor), max_depth_(max_depth) {}

  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(Value::number_integer_t /*value*/) { return true; }
  bool number_unsigned(Value::number_unsigned_t /*value*/) { return true; }
  bool number_float(Value::number_float_t /*value*/, const Value::string_t& /*text*/) {
    return true;
  }
  bool string(Value::string_t& /*value*/) { return true; }
  bool binary(Value::binary_t& /*value*/) { return refuse("binary value"); }

  bool start_object(std::size_t /*size*/) {
    if (!enter()) {
      return false;
    }
    objects_.push_back({keys_.size(), arena_.size(), {}});
    return true;
  }
  bool start_array(std::size_t /*size*/) { return enter(); }
  bool end_object() {
    const OpenObject& object = objects_.back();
    keys_.resize(object.first_key);
    arena_.resize(object.arena_start);
    objects_.pop_back();
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }

  bool key(Value::string_t& key) {
    OpenObject& object = objects_.back();
    if (object.large) {
      return object.large->insert(key).second || refuse("duplicate key");
    }
    for (std::size_t i = object.first_key; i < keys_.size(); ++i) {
      if (key_at(i) == key) {
        return refuse("duplicate key");
      }
    }
    keys_.push_back({arena_.size(), key.size()});
    arena_.append(key);
    if (keys_.size() - object.first_key > kSearchedInPlace) {
      object.large = std::make_unique<std::unordered_set<std::string>>();
      for (std::size_t i = object.first_key; i < keys_.size(); ++i) {
        object.large->emplace(key_at(i));
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kSearchedInPlace = 32;

  struct KeyText {
    std::size_t offset;
    std::size_t size;
  };
  struct OpenObject {
    std::size_t first_key;
    std::size_t arena_start;
    std::unique_ptr<std::unordered_set<std::string>> large;
  };

  bool enter() {
    if (depth_ >= max_depth_) {
      return refuse_depth(max_depth_);
    }
    ++depth_;
    return true;
  }

  [[nodiscard]] std::string_view key_at(std::size_t index) const {
    return std::string_view(arena_).substr(keys_[index].offset, keys_[index].size);
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::vector<OpenObject> objects_;
  std::vector<KeyText> keys_;
  std::string arena_;
};

// The checks before the lexer, then one SAX pass into `handler`, which was
// made with `cursor`; the counting iterator keeps `cursor` at the lexer's
// position, for the handler's refusals.
template <class Handler>
Result<void> read_strict(std::string_view text, Handler& handler, const char*& cursor) {
  // nlohmann-json skips a byte-order mark by itself, so it is refused here.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    return unexpected(std::string("invalid JSON at byte 0: byte-order mark"));
  }
  // The lexer takes a NUL byte for the end of the input, which would let
  // anything after it through; no JSON text holds a raw NUL.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return unexpected("invalid JSON at byte " + std::to_string(nul) + ": NUL byte");
  }
  cursor = text.data();
  const char* end = text.data() + text.size();
  try {
    const bool parsed = Value::sax_parse(
        CountingIterator(text.data(), &cursor), CountingIterator(end, &cursor), &handler,
        nlohmann::json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) {
      return unexpected(handler.error().empty() ? std::string("invalid JSON") : handler.error());
    }
  } catch (const std::exception&) {
    return unexpected(std::string("invalid JSON: the reader failed"));
  }
  return {};
}

}  // namespace

Result<Value> parse_strict(std::string_view text, ParseOptions options) {
  // Most texts pass: the single pass says so, and the value is then built
  // without a second check, several times faster than the SAX reader (a
  // record of a megabyte is one copy). A refused text is read by the SAX
  // reader, which words the refusal.
  try {
    if (detail::scan_strict(text, options.max_depth)) {
      return detail::build_scanned(text);
    }
  } catch (const std::exception&) {
    // out of memory on the fast road: the SAX reader answers, as it did alone
  }
  return detail::parse_with_sax(text, options.max_depth);
}

Result<Value> detail::parse_with_sax(std::string_view text, std::size_t max_depth) {
  const char* cursor = text.data();
  StrictBuilder builder(text.data(), &cursor, max_depth);
  if (auto read = read_strict(text, builder, cursor); !read) {
    return unexpected(std::move(read).error());
  }
  return builder.take_root();
}

Result<void> check_strict(std::string_view text, ParseOptions options) {
  // Most texts pass, and the single pass says so several times faster than
  // the SAX reader. A refused text is read by the SAX checker, which has the
  // last word and words the refusal as parse_strict does.
  try {
    if (detail::scan_strict(text, options.max_depth)) {
      return {};
    }
  } catch (const std::exception&) {
    // Out of memory for the keys: the SAX reader answers, as it did alone.
  }
  const char* cursor = text.data();
  StrictChecker checker(text.data(), &cursor, options.max_depth);
  return read_strict(text, checker, cursor);
}

std::optional<std::string> dump_string(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    i = detail::plain_run_end(text, i);
    out.append(text.substr(start, i - start));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t from = i;
      if (!base::text::next_code_point(text, i)) return std::nullopt;
      out.append(text.substr(from, i - from));
      continue;
    }
    ++i;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::int64_t> as_int64(const Value& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::uint64_t> as_uint64(const Value& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

}  // namespace base::json
