/*
 * Keeps members in a vector in order of first addition and writes the braces, commas and colons
 * itself, leaving the escaping of keys and values to Value's writer.
 */
#include "base/json/ordered_object.h"

#include <algorithm>

namespace base::json {
namespace {

std::string compact(const Value& value) {
  // An indent of -1 gives one line; the default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace

OrderedObject::OrderedObject(std::initializer_list<std::pair<std::string, Value>> members) {
  for (const auto& [key, value] : members) add(key, value);
}

OrderedObject& OrderedObject::add(std::string key, Value value) {
  const auto same_key = [&key](const auto& member) { return member.first == key; };
  if (auto it = std::find_if(members_.begin(), members_.end(), same_key); it != members_.end()) {
    it->second = std::move(value);
  } else {
    members_.emplace_back(std::move(key), std::move(value));
  }
  return *this;
}

std::string OrderedObject::dump() const {
  std::string text = "{";
  for (const auto& [key, value] : members_) {
    // A length of 1 means only the brace is written.
    if (text.size() > 1) text += ',';
    text += compact(Value(key));
    text += ':';
    text += compact(value);
  }
  text += '}';
  return text;
}

}  // namespace base::json
