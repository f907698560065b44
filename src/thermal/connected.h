#pragma once
// The connected business address as every part of the program reads it:
// from the managed printing state, none before the first connection, when
// that state is not managed, or when its lock is unusable.

#include <optional>

#include "base/url/url.h"
#include "shell/application.h"
#include "src/thermal/state.h"

namespace thermal {

[[nodiscard]] inline std::optional<base::url::Url> connected_origin(const shell::Application& app) {
  const State* printing = app.state<State>();
  return printing ? printing->connected_origin() : std::nullopt;
}

}  // namespace thermal
