#include <string>
#include <utility>

#include "base/json/strict_json.h"
#include "shell/commands.h"
#include "shell/refusals.h"

namespace shell {

struct Reply::State {
  std::shared_ptr<base::runtime::MainThread> main_thread;
  std::string command;
  Sender sender;
};

Reply::Reply(std::shared_ptr<base::runtime::MainThread> main_thread, std::string command, Sender sender)
    : state_(std::make_unique<State>(State{std::move(main_thread), std::move(command), std::move(sender)})) {}

Reply::Reply() = default;
Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (state_) settle(false, refusal::no_answer(state_->command));
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_) settle(false, refusal::no_answer(state_->command));
}

void Reply::resolve(const base::json::Value& value) {
  if (!state_) return;
  // A record read from the store is one string of up to megabytes: written in
  // one pass when it is well-formed UTF-8.
  if (value.is_string()) {
    if (auto text = base::json::dump_string(value.get_ref<const std::string&>())) {
      return settle(true, std::move(*text));
    }
  }
  // A string from a command may hold invalid UTF-8; the page gets U+FFFD for it.
  settle(true, value.dump(-1, ' ', false, base::json::Value::error_handler_t::replace));
}

void Reply::resolve_ordered(const base::json::OrderedObject& object) {
  if (!state_) return;
  settle(true, object.dump());
}
void Reply::resolve_json(std::string json_text) { settle(true, std::move(json_text)); }

void Reply::reject(std::string error) { settle(false, std::move(error)); }

bool Reply::settled() const { return state_ == nullptr; }

void Reply::settle(bool ok, std::string text) {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  if (!state->sender) return;
  if (!state->main_thread || state->main_thread->is_current()) {
    state->sender(ok, std::move(text));
    return;
  }
  state->main_thread->post([sender = std::move(state->sender), ok, text = std::move(text)]() mutable {
    sender(ok, std::move(text));
  });
}

}  // namespace shell
