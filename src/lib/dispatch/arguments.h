#pragma once
// Reading one command's JSON arguments, with the shell's refusal texts: the
// first argument that is missing or of the wrong kind names itself and the
// command, and the command does not run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"
#include "base/result/result.h"
#include "base/secure/secure_buffer.h"

namespace app {

class Arguments {
 public:
  Arguments(std::string_view command, const base::json::Value& args)
      : command_(command), args_(args) {}

  [[nodiscard]] base::Result<std::string> text(std::string_view key) const;
  // The same text in place, for one of megabytes; valid while the arguments are.
  [[nodiscard]] base::Result<std::string_view> text_in_place(std::string_view key) const;
  [[nodiscard]] base::Result<std::uint16_t> u16(std::string_view key) const;
  [[nodiscard]] base::Result<std::uint32_t> u32(std::string_view key) const;
  // A password or code: copied into wiping memory.
  [[nodiscard]] base::Result<base::SecureBuffer> secret(std::string_view key) const;
  // Missing or null: nothing.
  [[nodiscard]] base::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] base::Result<std::optional<base::SecureBuffer>> optional_secret(
      std::string_view key) const;
  [[nodiscard]] base::Result<bool> flag(std::string_view key) const;
  [[nodiscard]] std::optional<base::json::Value> optional_value(std::string_view key) const;
  [[nodiscard]] base::Result<base::json::Value> value(std::string_view key) const;

 private:
  [[nodiscard]] base::Result<std::uint64_t> unsigned_up_to(std::string_view key,
                                                           std::uint64_t max) const;
  [[nodiscard]] const base::json::Value* find(std::string_view key) const;
  [[nodiscard]] std::string refuse(std::string_view key, std::string_view problem) const;

  std::string_view command_;
  const base::json::Value& args_;
};

}  // namespace app
