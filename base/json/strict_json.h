#pragma once
// The one strict JSON reader of the program, on nlohmann-json's SAX interface.
// It refuses what a lenient reader lets through: a byte-order mark, duplicate
// keys, bytes after the document (white space aside), invalid UTF-8, and
// nesting deeper than the limit. Numbers keep their kind: `3` is an integer,
// `3.0` and `3e0` are not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result/result.h"

namespace base::json {

using Value = nlohmann::json;

struct ParseOptions {
  std::size_t max_depth = 64;
};

// The error text says what was wrong and where (byte offset); it never quotes
// the document, which may hold secrets.
[[nodiscard]] Result<Value> parse_strict(std::string_view text, ParseOptions options = {});

// What parse_strict would answer, the same refusal in the same words, without
// building the value: for a text that is passed on as it stands.
[[nodiscard]] Result<void> check_strict(std::string_view text, ParseOptions options = {});

// The JSON text of a string exactly as Value(text).dump() writes it (UTF-8
// as it is, quote, backslash and control characters escaped), in one pass
// over the bytes; nullopt when the text is not well-formed UTF-8, which dump
// refuses or replaces.
[[nodiscard]] std::optional<std::string> dump_string(std::string_view text);

// Integers only: a fraction or an exponent is not an integer, even `3.0`.
[[nodiscard]] std::optional<std::int64_t> as_int64(const Value& value);
[[nodiscard]] std::optional<std::uint64_t> as_uint64(const Value& value);

enum class UnknownFields { kRefuse, kSkip };
enum class Nulls { kAreValues, kAreAbsent };

// Reads one JSON object as a record: each getter declares a field. The first
// problem is kept and reported by finish(), which also refuses undeclared
// fields under UnknownFields::kRefuse. A value that is not an object is a
// problem of its own.
//
//   RecordReader r(value, UnknownFields::kRefuse);
//   r.required("host", dest.host);
//   r.optional("port", dest.port, 9100);
//   if (auto done = r.finish(); !done) return done.error();
class RecordReader {
 public:
  RecordReader(const Value& value, UnknownFields unknown, Nulls nulls = Nulls::kAreValues);

  void required(std::string_view key, std::string& out);
  void required(std::string_view key, bool& out);
  void required(std::string_view key, std::int64_t& out);
  void required(std::string_view key, std::uint64_t& out);
  void required(std::string_view key, double& out);  // any number
  void required(std::string_view key, Value& out);   // any value

  // Missing (or null under Nulls::kAreAbsent): `out` takes `fallback`.
  void optional(std::string_view key, std::string& out, std::string fallback);
  void optional(std::string_view key, bool& out, bool fallback);
  void optional(std::string_view key, std::int64_t& out, std::int64_t fallback);
  void optional(std::string_view key, std::uint64_t& out, std::uint64_t fallback);
  void optional(std::string_view key, double& out, double fallback);
  // Missing (or null under Nulls::kAreAbsent): `out` is left empty.
  void optional(std::string_view key, std::optional<std::string>& out);
  void optional(std::string_view key, std::optional<std::int64_t>& out);
  void optional(std::string_view key, std::optional<Value>& out);
  void optional(std::string_view key, std::optional<bool>& out);
  void optional(std::string_view key, std::optional<std::uint64_t>& out);
  void optional(std::string_view key, std::optional<double>& out);

  // Success, or the first problem: "missing field `k`", "field `k`: expected
  // a string", "unknown field `k`", "expected an object".
  [[nodiscard]] Result<void> finish() const;

 private:
  const Value* find(std::string_view key, bool required);
  void fail(std::string message);
  template <class T, class Convert>
  void read(std::string_view key, T& out, Convert convert, const char* expected);
  template <class T, class Convert>
  void read_optional(std::string_view key, std::optional<T>& out, Convert convert,
                     const char* expected);

  const Value& value_;
  UnknownFields unknown_;
  Nulls nulls_;
  std::optional<std::string> problem_;
  std::vector<std::string> declared_;
};

}  // namespace base::json
