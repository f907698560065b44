#pragma once
// Reading one command's JSON arguments, with the shell's refusal texts: the
// first argument that is missing or of the wrong kind names itself and the
// command, and the command does not run.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"

namespace app {

class Arguments {
 public:
  Arguments(std::string_view command, const base::json::Value& args)
      : command_(command), args_(args) {}

  [[nodiscard]] base::Result<std::string> text(std::string_view key) const;
  [[nodiscard]] base::Result<std::uint16_t> u16(std::string_view key) const;
  [[nodiscard]] base::Result<std::uint32_t> u32(std::string_view key) const;

 private:
  [[nodiscard]] base::Result<std::uint64_t> unsigned_up_to(std::string_view key,
                                                           std::uint64_t max) const;
  [[nodiscard]] const base::json::Value* find(std::string_view key) const;
  [[nodiscard]] std::string refuse(std::string_view key, std::string_view problem) const;

  std::string_view command_;
  const base::json::Value& args_;
};

}  // namespace app
