#pragma once
// Checking the business website for a newer desktop release.

#include "base/runtime/runtime.h"
#include "shell/application.h"

namespace updates {

// Starts the periodic check (one check, then a pause, for ever); returns at once.
void start_release_checks(shell::Application& app, base::runtime::Runtime& runtime);

// One check against the connected business, with a notification of a newer release.
base::runtime::Task<void> check_release_and_notify(shell::Application& app,
                                                   base::runtime::Runtime& runtime);

// The menu's check: answers with a dialog in every case.
base::runtime::Task<void> check_release_with_dialog(shell::Application& app,
                                                    base::runtime::Runtime& runtime);

}  // namespace updates
