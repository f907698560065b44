#pragma once
// The GTK 3 + WebKitGTK shell. Programs that use it need the web-process
// extension next to them: link with the CMake function tav_use_web_extension.

#include <memory>

#include "shell/application.h"

namespace shell::gtk {

// Makes the application; run() starts it. Call from the thread that is to be
// the main thread, and only once per process.
[[nodiscard]] std::unique_ptr<Application> create_application(ApplicationOptions options);

}  // namespace shell::gtk
