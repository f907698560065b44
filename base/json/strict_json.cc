#include "base/json/strict_json.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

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

// Builds the document from SAX events, refusing duplicate keys and nesting
// deeper than the limit. The first refusal stops the parse.
class StrictBuilder {
 public:
  StrictBuilder(const char* begin, const char** cursor, std::size_t max_depth)
      : begin_(begin), cursor_(cursor), max_depth_(max_depth) {}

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

  bool parse_error(std::size_t position, const std::string& last_token,
                   const Value::exception& error) {
    // `position` counts the bytes read, the offending one included.
    const std::size_t at = position == 0 ? 0 : position - 1;
    error_ = "invalid JSON at byte " + std::to_string(at) + ": " + describe(error, last_token);
    return false;
  }

  Value take_root() { return std::move(root_); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // The library's own wording without the token it quotes from the document.
  static std::string describe(const Value::exception& error, const std::string& last_token) {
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

  [[nodiscard]] std::size_t offset() const {
    return static_cast<std::size_t>(*cursor_ - begin_);
  }

  bool refuse(std::string_view what) {
    // The lexer has just read the last byte of the offending token.
    const std::size_t at = offset() == 0 ? 0 : offset() - 1;
    error_ = "invalid JSON at byte " + std::to_string(at) + ": " + std::string(what);
    return false;
  }

  bool put(Value value) {
    Value* slot = place();
    *slot = std::move(value);
    return true;
  }

  bool open(Value container) {
    if (stack_.size() >= max_depth_) {
      return refuse("nesting deeper than " + std::to_string(max_depth_));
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

  const char* begin_;
  const char** cursor_;
  std::size_t max_depth_;
  Value root_;
  std::vector<Value*> stack_;
  Value* pending_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Value> parse_strict(std::string_view text, ParseOptions options) {
  // nlohmann-json skips a byte-order mark by itself, so it is refused here.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    return unexpected(std::string("invalid JSON at byte 0: byte-order mark"));
  }
  // The lexer takes a NUL byte for the end of the input, which would let
  // anything after it through; no JSON text holds a raw NUL.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return unexpected("invalid JSON at byte " + std::to_string(nul) + ": NUL byte");
  }
  const char* cursor = text.data();
  StrictBuilder builder(text.data(), &cursor, options.max_depth);
  try {
    const bool parsed = Value::sax_parse(CountingIterator(text.data(), &cursor),
                                         CountingIterator(text.data() + text.size(), &cursor),
                                         &builder, nlohmann::json::input_format_t::json,
                                         /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) {
      return unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
  } catch (const std::exception&) {
    return unexpected(std::string("invalid JSON: the reader failed"));
  }
  return builder.take_root();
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
