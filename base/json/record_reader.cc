/*
 * Reads the members of one JSON object into typed variables and collects the first problem instead
 * of reporting at each call. Every required or optional call notes its key as declared, looks the
 * member up and passes it to a converter that gives nothing for a wrong type. finish comes last:
 * it returns the stored problem or, if asked to, looks for members that were never declared. The
 * outputs are meaningful only once finish has succeeded.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/json/strict_json.h"

namespace base::json {
namespace {

std::optional<std::string> text_of(const Value& value) {
  // Nothing is coerced: the number 5 is not taken for "5".
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> bool_of(const Value& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<double> number_of(const Value& value) {
  // Integers count as numbers too, so 3 reads as 3.0; those beyond 2^53 may be rounded.
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

// Never empty, so a field read as a Value cannot fail on its type.
std::optional<Value> any_of(const Value& value) { return value; }

// A key from the document, fit for an error text: printable ASCII only and
// short, so a hostile key cannot flood or forge a message.
std::string displayable_key(const std::string& key) {
  constexpr std::size_t kMaxShown = 64;
  std::string shown;
  for (const char c : key.substr(0, kMaxShown)) {
    shown += (c >= 0x20 && c < 0x7F && c != '`') ? c : '?';
  }
  if (key.size() > kMaxShown) shown += "...";
  return shown;
}

std::string field(std::string_view key) { return "field `" + std::string(key) + "`"; }

}  // namespace

RecordReader::RecordReader(const Value& value, UnknownFields unknown, Nulls nulls)
    : value_(value), unknown_(unknown), nulls_(nulls) {
  // The problem is only stored; find then returns before it looks anything up.
  if (!value_.is_object()) fail("expected an object");
}

void RecordReader::fail(std::string message) {
  // The first problem wins, so the message names the earliest failing field in call order.
  if (!problem_) problem_ = std::move(message);
}

const Value* RecordReader::find(std::string_view key, bool required) {
  // Noted before any early return, so a key counts as declared even when its member is absent.
  declared_.emplace_back(key);
  if (problem_) return nullptr;
  const auto it = value_.find(std::string(key));
  // Under kAreAbsent a null in a required field reads as "missing". Otherwise the null goes to the
  // converter, and a string field reports "expected a string".
  const bool absent =
      it == value_.end() || (it->is_null() && nulls_ == Nulls::kAreAbsent);
  if (absent) {
    if (required) fail("missing " + field(key));
    return nullptr;
  }
  return &*it;
}

// Leaves `out` untouched when the member is missing, has the wrong type or an earlier problem is
// stored.
template <class T, class Convert>
void RecordReader::read(std::string_view key, T& out, Convert convert, const char* expected) {
  const Value* found = find(key, true);
  if (found == nullptr) return;
  if (auto converted = convert(*found)) {
    out = std::move(*converted);
  } else {
    fail(field(key) + ": expected " + expected);
  }
}

template <class T, class Convert>
void RecordReader::read_optional(std::string_view key, std::optional<T>& out, Convert convert,
                                 const char* expected) {
  const Value* found = find(key, false);
  // Also taken when an earlier problem is stored, so the field is cleared then too. A wrong type,
  // by contrast, leaves the old content of `out` in place.
  if (found == nullptr) {
    out.reset();
    return;
  }
  if (auto converted = convert(*found)) {
    out = std::move(*converted);
  } else {
    fail(field(key) + ": expected " + expected);
  }
}

constexpr const char* kString = "a string";
constexpr const char* kBoolean = "a boolean";
constexpr const char* kInteger = "an integer";
constexpr const char* kUnsigned = "a non-negative integer";
constexpr const char* kNumber = "a number";

void RecordReader::required(std::string_view key, std::string& out) {
  read(key, out, text_of, kString);
}
void RecordReader::required(std::string_view key, bool& out) { read(key, out, bool_of, kBoolean); }
void RecordReader::required(std::string_view key, std::int64_t& out) {
  // 9223372036854775808 is one above the int64 maximum, so as_int64 gives nothing and the error
  // says "expected an integer". 1.0 is refused as well, being stored as a float.
  read(key, out, as_int64, kInteger);
}
void RecordReader::required(std::string_view key, std::uint64_t& out) {
  read(key, out, as_uint64, kUnsigned);
}
void RecordReader::required(std::string_view key, double& out) {
  read(key, out, number_of, kNumber);
}
void RecordReader::required(std::string_view key, Value& out) { read(key, out, any_of, "a value"); }

void RecordReader::optional(std::string_view key, std::string& out, std::string fallback) {
  std::optional<std::string> found;
  read_optional(key, found, text_of, kString);
  // The fallback also lands here after a wrong type, but the problem is stored by then and finish
  // still fails.
  out = found ? std::move(*found) : std::move(fallback);
}
void RecordReader::optional(std::string_view key, bool& out, bool fallback) {
  std::optional<bool> found;
  read_optional(key, found, bool_of, kBoolean);
  out = found.value_or(fallback);
}
void RecordReader::optional(std::string_view key, std::int64_t& out, std::int64_t fallback) {
  std::optional<std::int64_t> found;
  read_optional(key, found, as_int64, kInteger);
  out = found.value_or(fallback);
}
void RecordReader::optional(std::string_view key, std::uint64_t& out, std::uint64_t fallback) {
  std::optional<std::uint64_t> found;
  read_optional(key, found, as_uint64, kUnsigned);
  out = found.value_or(fallback);
}
void RecordReader::optional(std::string_view key, double& out, double fallback) {
  std::optional<double> found;
  read_optional(key, found, number_of, kNumber);
  out = found.value_or(fallback);
}

void RecordReader::optional(std::string_view key, std::optional<std::string>& out) {
  read_optional(key, out, text_of, kString);
}
void RecordReader::optional(std::string_view key, std::optional<std::int64_t>& out) {
  read_optional(key, out, as_int64, kInteger);
}
void RecordReader::optional(std::string_view key, std::optional<Value>& out) {
  read_optional(key, out, any_of, "a value");
}
void RecordReader::optional(std::string_view key, std::optional<bool>& out) {
  read_optional(key, out, bool_of, kBoolean);
}
void RecordReader::optional(std::string_view key, std::optional<std::uint64_t>& out) {
  read_optional(key, out, as_uint64, kUnsigned);
}
void RecordReader::optional(std::string_view key, std::optional<double>& out) {
  read_optional(key, out, number_of, kNumber);
}

Result<void> RecordReader::finish() const {
  // Must come before the member loop: for a value that is not an object, key() on its iterator
  // would throw.
  if (problem_) return unexpected(*problem_);
  if (unknown_ == UnknownFields::kRefuse) {
    for (auto member = value_.begin(); member != value_.end(); ++member) {
      // Names must match exactly. With only "a" declared, {"a":1,"b":2} is refused with "unknown
      // field `b`"; the first undeclared member ends the search.
      if (std::find(declared_.begin(), declared_.end(), member.key()) == declared_.end()) {
        return unexpected("unknown field `" + displayable_key(member.key()) + "`");
      }
    }
  }
  return {};
}

}  // namespace base::json
