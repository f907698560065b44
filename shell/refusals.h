#pragma once
// The texts with which the shell itself fails a command call. One place, so
// the wording stays the same wherever a call is refused. Each names the
// command (shortened if a page sent an absurdly long name).

#include <string>
#include <string_view>

namespace shell::refusal {

// No command of that name is registered.
[[nodiscard]] std::string unknown_command(std::string_view command);
// The permission authority refused the call.
[[nodiscard]] std::string not_allowed(std::string_view command);
// One argument is missing or of the wrong kind; `problem` says how.
[[nodiscard]] std::string invalid_argument(std::string_view command, std::string_view argument,
                                           std::string_view problem);
// The arguments as a whole are not a JSON object, or not valid JSON.
[[nodiscard]] std::string invalid_arguments(std::string_view command, std::string_view problem);
// The command dropped its reply without answering.
[[nodiscard]] std::string no_answer(std::string_view command);

}  // namespace shell::refusal
