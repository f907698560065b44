/*
 * Builds the error texts of failed command calls by joining fixed wording with command and
 * argument names, which pass through one helper that quotes and shortens them, while problem texts
 * are appended whole.
 */
#include "shell/refusals.h"

namespace shell::refusal {
namespace {

// A page may send any name; keep the texts readable.
constexpr std::size_t kMaxShownName = 64;

std::string quoted(std::string_view name) {
  std::string text = "\"";
  // Counts bytes: 64 are shown whole, while a name of 65 keeps its first 64 and gains the
  // ellipsis.
  if (name.size() > kMaxShownName) {
    text.append(name.substr(0, kMaxShownName)).append("…");
  } else {
    text.append(name);
  }
  return text + "\"";
}

}  // namespace

std::string unknown_command(std::string_view command) {
  return "Command " + quoted(command) + " was not found.";
}

std::string not_allowed(std::string_view command) {
  return "Command " + quoted(command) + " is not allowed here.";
}

std::string invalid_argument(std::string_view command, std::string_view argument, std::string_view problem) {
  std::string text = "Command " + quoted(command) + " got an invalid argument " + quoted(argument);
  // With no problem given, the full stop directly follows the quoted argument.
  if (!problem.empty()) text.append(": ").append(problem);
  return text + ".";
}

std::string invalid_arguments(std::string_view command, std::string_view problem) {
  return "Command " + quoted(command) + " got arguments it cannot read: " + std::string(problem) + ".";
}

std::string no_answer(std::string_view command) {
  return "Command " + quoted(command) + " ended without an answer.";
}

}  // namespace shell::refusal
