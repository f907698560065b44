#pragma once
// A JSON object whose members are written in the order they were added, for
// the replies and configurations whose member order is fixed. A `Value`
// object always writes its members sorted by name.
//
//   OrderedObject reply;
//   reply.add("address", address).add("prefill", prefill).add("posPending", 3);
//   reply.dump();  // {"address":…,"prefill":…,"posPending":3}

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/json/strict_json.h"

namespace base::json {

class OrderedObject {
 public:
  OrderedObject() = default;
  OrderedObject(std::initializer_list<std::pair<std::string, Value>> members);

  // Appends a member. A key added again keeps its first place and takes the
  // new value, so the text never holds a key twice.
  OrderedObject& add(std::string key, Value value);

  // Compact JSON text, members in order; member values are written as
  // `Value::dump` writes them. Invalid UTF-8 in a text becomes U+FFFD.
  [[nodiscard]] std::string dump() const;

  [[nodiscard]] const std::vector<std::pair<std::string, Value>>& members() const { return members_; }

 private:
  std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace base::json
