/*
 * Typed access to a command's JSON arguments, where a bad one comes back as a refusal text the
 * handler can pass straight to its reply. Lookups go through find, kinds are checked by the
 * reader, and refuse words the error. The object keeps only a view of the command name and a
 * reference to the arguments, so both must outlive it.
 */
#include "src/lib/dispatch/arguments.h"

#include <limits>
#include <utility>

#include "shell/refusals.h"

namespace app {

// Arguments that are no object, a missing key and an explicit null all give a null pointer.
// Otherwise the pointer leads into the arguments themselves and lasts only while they are
// unchanged.
const base::json::Value* Arguments::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Arguments::refuse(std::string_view key, std::string_view problem) const {
  return shell::refusal::invalid_argument(command_, key, problem);
}

base::Result<std::string> Arguments::text(std::string_view key) const {
  auto text = text_in_place(key);
  if (!text) return base::unexpected(std::move(text).error());
  return std::string(*text);
}

base::Result<std::string_view> Arguments::text_in_place(std::string_view key) const {
  const base::json::Value* value = find(key);
  if (!value) return base::unexpected(refuse(key, "it is missing"));
  if (!value->is_string()) return base::unexpected(refuse(key, "expected a string"));
  return std::string_view(value->get_ref<const std::string&>());
}

// A negative integer counts as an integer of the wrong size, not the wrong kind. For a port, -1
// and 70000 both answer "out of range 0 to 65535", while the string "80" answers "expected an
// integer".
base::Result<std::uint64_t> Arguments::unsigned_up_to(std::string_view key,
                                                      std::uint64_t max) const {
  const base::json::Value* value = find(key);
  if (!value) return base::unexpected(refuse(key, "it is missing"));
  const auto number = base::json::as_uint64(*value);
  if (!value->is_number() || (!number && !base::json::as_int64(*value))) {
    return base::unexpected(refuse(key, "expected an integer"));
  }
  if (!number || *number > max) {
    return base::unexpected(refuse(key, "out of range 0 to " + std::to_string(max)));
  }
  return *number;
}

base::Result<std::uint16_t> Arguments::u16(std::string_view key) const {
  auto number = unsigned_up_to(key, std::numeric_limits<std::uint16_t>::max());
  if (!number) return base::unexpected(std::move(number).error());
  // The cast loses nothing, because the bound was checked above.
  return static_cast<std::uint16_t>(*number);
}

base::Result<std::uint32_t> Arguments::u32(std::string_view key) const {
  auto number = unsigned_up_to(key, std::numeric_limits<std::uint32_t>::max());
  if (!number) return base::unexpected(std::move(number).error());
  return static_cast<std::uint32_t>(*number);
}

// The plain text stays behind in the JSON; the handler has to wipe it there once this copy is
// made.
base::Result<base::SecureBuffer> Arguments::secret(std::string_view key) const {
  const base::json::Value* value = find(key);
  if (!value) return base::unexpected(refuse(key, "it is missing"));
  if (!value->is_string()) return base::unexpected(refuse(key, "expected a string"));
  return base::SecureBuffer(std::string_view(value->get_ref<const std::string&>()));
}

base::Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  const base::json::Value* value = find(key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return base::unexpected(refuse(key, "expected a string"));
  return std::optional(value->get<std::string>());
}

base::Result<std::optional<base::SecureBuffer>> Arguments::optional_secret(
    std::string_view key) const {
  // Only absence is settled here; a value of the wrong kind is still refused by secret.
  if (!find(key)) return std::optional<base::SecureBuffer>();
  auto text = secret(key);
  if (!text) return base::unexpected(std::move(text).error());
  return std::optional(std::move(*text));
}

base::Result<bool> Arguments::flag(std::string_view key) const {
  const base::json::Value* value = find(key);
  if (!value) return base::unexpected(refuse(key, "it is missing"));
  if (!value->is_boolean()) return base::unexpected(refuse(key, "expected a boolean"));
  return value->get<bool>();
}

std::optional<base::json::Value> Arguments::optional_value(std::string_view key) const {
  const base::json::Value* value = find(key);
  if (!value) return std::nullopt;
  return *value;
}

// Does not use find, since an explicit null counts as present here and is returned as a null
// value.
base::Result<base::json::Value> Arguments::value(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(std::string(key))) {
    return base::unexpected(refuse(key, "it is missing"));
  }
  return args_.at(std::string(key));
}

}  // namespace app
