/*
 * Converts a preferences record to and from JSON text and keeps one live copy of it behind a
 * mutex. Loading reads the known members over the defaults and then repairs the result: a known
 * member of the wrong type rejects the whole document, while an unsupported language or zoom only
 * resets that one field. Every save method goes through update, which changes the record, writes
 * the complete file and copies the result during a single hold of the lock.
 */
#include "src/lib/prefs/prefs.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "base/files/files.h"
#include "base/json/strict_json.h"

namespace prefs {
namespace {

using base::json::Value;

// Exact comparison is enough because 0.67 and 0.670 both parse to the same double as the table's
// literal, while 0.675 equals no step.
bool is_zoom_step(double zoom) {
  return std::find(kZoomSteps.begin(), kZoomSteps.end(), zoom) != kZoomSteps.end();
}

// Reads one optional text member: a string, or null for absent.
bool read_optional_text(const Value& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// False means a known key holds a value of the wrong type or range, and the caller then drops the
// members already read as well.
bool read_member(std::string_view key, const Value& value, Prefs& record) {
  if (key == "language") {
    if (!value.is_string()) return false;
    record.language = value.get<std::string>();
  } else if (key == "zoom") {
    if (!value.is_number()) return false;
    record.zoom = value.get<double>();
  } else if (key == "lastPage") {
    return read_optional_text(value, record.last_page);
  } else if (key == "announcedUpdate") {
    return read_optional_text(value, record.announced_update);
  } else if (key == "posPending") {
    const auto count = base::json::as_uint64(value);
    // 4294967295 still fits; 4294967296 is refused here, since the cast below would turn it into
    // 0.
    if (!count || *count > std::numeric_limits<std::uint32_t>::max()) return false;
    record.pos_pending = static_cast<std::uint32_t>(*count);
  }
  return true;  // other keys are skipped whatever they hold
}

void repair(Prefs& record) {
  if (record.language != "en" && record.language != "ar") record.language = "en";
  if (!is_zoom_step(record.zoom)) record.zoom = 1.0;
}

std::string json_string(std::string_view text) {
  // The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would
  // throw in the middle of a save.
  return Value(std::string(text)).dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string json_optional(const std::optional<std::string>& text) {
  return text ? json_string(*text) : "null";
}

std::string shortest_decimal(double value) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
  // to_chars writes 2.0 as "2", so ".0" is appended; text that already has a point or an exponent
  // stays as it is.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::optional<Prefs> read_prefs_text(std::string_view text) {
  auto document = base::json::parse_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  Prefs record;
  for (const auto& [key, value] : document->items()) {
    if (!read_member(key, value, record)) return std::nullopt;
  }
  repair(record);
  return record;
}

std::string prefs_text(const Prefs& record) {
  std::string text = "{\n";
  text += "  \"language\": " + json_string(record.language) + ",\n";
  text += "  \"zoom\": " + shortest_decimal(record.zoom) + ",\n";
  text += "  \"lastPage\": " + json_optional(record.last_page) + ",\n";
  text += "  \"announcedUpdate\": " + json_optional(record.announced_update) + ",\n";
  text += "  \"posPending\": " + std::to_string(record.pos_pending) + "\n";
  text += "}";
  return text;
}

std::unique_ptr<Store> Store::load(PathResolver resolve_path) {
  Prefs initial;
  if (const auto path = resolve_path()) {
    // There are two layers to test: the outer one for the read itself, the inner one for the
    // content. If either is empty, the defaults stay.
    if (const auto text = base::files::read_file(*path); text && *text) {
      if (auto record = read_prefs_text(**text)) initial = std::move(*record);
    }
  }
  return std::make_unique<Store>(std::move(resolve_path), std::move(initial));
}

Store::Store(PathResolver resolve_path, Prefs initial)
    : resolve_path_(std::move(resolve_path)), record_(std::move(initial)) {}

Prefs Store::snapshot() const {
  const std::lock_guard guard(lock_);
  return poisoned_ ? Prefs{} : record_;
}

Prefs Store::update(const std::function<void(Prefs&)>& change) {
  const std::lock_guard guard(lock_);
  if (poisoned_) return Prefs{};
  try {
    change(record_);
  } catch (...) {
    // The callback edits record_ in place, so a throw can leave it half changed. The flag hides
    // that state, and rethrowing skips the save, so the file keeps its previous content.
    poisoned_ = true;
    throw;
  }
  save_locked();
  return record_;
}

// The caller must hold lock_, because record_ is read here without locking.
void Store::save_locked() const {
  const auto path = resolve_path_();
  if (!path) return;
  // A bare file name has no parent, so there is no directory to create.
  if (path->has_parent_path() && !base::files::make_private_directories(path->parent_path())) return;
  (void)base::files::replace_file(*path, prefs_text(record_));
}

void Store::save_language(std::string language) {
  // Capturing by reference and moving out is sound because update runs the callback at most once,
  // before it returns.
  update([&](Prefs& p) { p.language = std::move(language); });
}

void Store::save_last_page(std::optional<std::string> page) {
  update([&](Prefs& p) { p.last_page = std::move(page); });
}

void Store::save_announced_update(std::string version) {
  update([&](Prefs& p) { p.announced_update = std::move(version); });
}

void Store::save_pos_pending(std::uint32_t count) {
  update([&](Prefs& p) { p.pos_pending = count; });
}

}  // namespace prefs
