#pragma once
// Downloads of the dashboard windows: where they go, under which name, and
// how they are announced.
//
// A download lands in the user's download folder under a free name that is
// reserved at once by creating an empty file there (so two downloads never
// get the same path and an existing file is never touched); the engine then
// writes over that placeholder, and a failed download has it removed. When a
// download ends, one notification says whether the file was saved.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.h"
#include "base/runtime/runtime.h"
#include "shell/application.h"
#include "shell/window.h"
#include "src/lib/states/service_states.h"

namespace downloads {

inline constexpr std::string_view kDefaultFileName = "download";
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The user's download folder, created when missing; else the folder
// "downloads" in the application's data folder; none when neither can be
// had. A folder answered exists at that moment. Touches the disk.
[[nodiscard]] std::optional<std::filesystem::path> downloads_directory();

// The name a server or a link proposed, as one plain file name: its last
// component (after the last '/' or '\'), malformed UTF-8 replaced, control
// characters dropped; "download" when nothing usable is left.
[[nodiscard]] std::string plain_file_name(std::string_view proposed);

// A file name split for numbering: the extension part is the last '.' and
// what follows it, unless that '.' begins the name; the stem is the rest.
struct NameParts {
  std::string stem;
  std::string extension;  // with its '.'; empty when the name has none
};
[[nodiscard]] NameParts split_file_name(std::string_view name);

// The name of attempt `n`: the name itself for 0, else the stem, " (n)" and
// the extension; cut at code point boundaries to at most 255 bytes, the stem
// first, so the extension and the number survive.
[[nodiscard]] std::string candidate_name(const NameParts& parts, std::uint64_t n);

struct Reservation {
  std::filesystem::path path;
  FileIdentity identity;
};
struct ReserveError {
  std::filesystem::path path;  // the candidate that could not be created
  int error = 0;               // errno
};
// Creates an empty file under the first free candidate name in `folder`,
// atomically: a name that anything holds (a file, a folder, a link, even a
// dangling one) is passed over for the next number. Fails on any other error.
[[nodiscard]] base::Result<Reservation, ReserveError> reserve_destination(
    const std::filesystem::path& folder, std::string_view name);

// The download hook of every workspace and document window. Announcements
// are shown from the runtime's blocking pool; `runtime` must outlive `app`'s run.
[[nodiscard]] shell::DownloadHooks download_hooks(shell::Application& app,
                                                  base::runtime::Runtime& runtime);

// The hook's two halves, on the main thread.
// The destination for a download that starts, or nothing to cancel it.
[[nodiscard]] std::optional<std::string> prepare_download_destination(
    shell::Application& app, const shell::DownloadRequest& request);
// The notification for a download that ended, shown by a runtime task.
void announce_finished_download(shell::Application& app, base::runtime::Runtime& runtime,
                                const shell::DownloadEnd& end);

}  // namespace downloads
