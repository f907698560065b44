#include "src/downloads/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/text/text.h"
#include "config/app/app_config.h"
#include "platform/folders/folders.h"
#include "src/attention/notice.h"
#include "src/lib/prefs/prefs.h"
#include "src/lib/texts/ui_text.h"

namespace downloads {
namespace {

// Our empty placeholder is still what `path` names: the same file, never
// written to. A file put in its place, or a link, is not ours.
bool still_placeholder(const std::filesystem::path& path, const FileIdentity& reserved) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_size == 0 &&
         FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)} ==
             reserved;
}

bool is_own_placeholder(shell::Application& app, const std::string& path) {
  State* state = app.state<State>();
  if (!state) return false;
  std::lock_guard hold(state->destinations_lock);
  auto it = state->placeholders.find(path);
  return it != state->placeholders.end() && still_placeholder(it->first, it->second);
}

// Forgets the placeholder at `path`; a failed download's is removed, unless
// something else has taken its place meanwhile.
void settle_placeholder(State& state, const std::filesystem::path& path, bool success) {
  std::optional<FileIdentity> reserved;
  {
    std::lock_guard hold(state.destinations_lock);
    auto it = state.placeholders.find(path);
    if (it == state.placeholders.end()) return;
    reserved = it->second;
    state.placeholders.erase(it);
  }
  if (!success && still_placeholder(path, *reserved)) ::unlink(path.c_str());
}

const texts::UiText& texts_for(shell::Application& app) {
  const prefs::Store* store = app.state<prefs::Store>();
  return texts::ui_text_for(store ? store->snapshot().language : std::string("en"));
}

// Embeddings, overrides and isolates: they would show "invoice\u202Efdp.exe"
// as a PDF in the notice and the file manager.
bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::optional<std::filesystem::path> downloads_directory() {
  auto folder = platform::folders::downloads_dir(config::kIdentifier);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::string plain_file_name(std::string_view proposed) {
  if (const auto last = proposed.find_last_of("/\\"); last != std::string_view::npos) {
    proposed.remove_prefix(last + 1);
  }
  std::u32string kept;
  for (const char32_t c : base::text::decode_utf8(proposed)) {
    if (!base::text::is_control(c) && !is_bidi_control(c)) kept += c;
  }
  std::string name = base::text::encode_utf8(kept);
  if (name.empty() || name == "." || name == "..") return std::string(kDefaultFileName);
  return name;
}

NameParts split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string candidate_name(const NameParts& parts, std::uint64_t n) {
  const std::string number = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  // The stem's first code point always stays; a huge extension gives way
  // before it does.
  const std::size_t stem_reserve = base::text::first_code_point_size(parts.stem);
  std::string_view extension = parts.extension;
  if (extension.size() + number.size() + stem_reserve > kMaxFileNameBytes) {
    extension =
        base::text::utf8_prefix(extension, kMaxFileNameBytes - number.size() - stem_reserve);
  }
  const std::string_view stem =
      base::text::utf8_prefix(parts.stem, kMaxFileNameBytes - number.size() - extension.size());
  std::string name(stem);
  name += number;
  name += extension;
  return name;
}

base::Result<Reservation, ReserveError> reserve_destination(const std::filesystem::path& folder,
                                                            std::string_view name) {
  const NameParts parts = split_file_name(name);
  for (std::uint64_t n = 0;;) {
    std::filesystem::path candidate = folder / candidate_name(parts, n);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat info {};
      const bool known = ::fstat(fd, &info) == 0;
      const int error = errno;
      ::close(fd);
      if (!known) {
        ::unlink(candidate.c_str());
        return base::unexpected(ReserveError{std::move(candidate), error});
      }
      return Reservation{std::move(candidate), FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                                            static_cast<std::uint64_t>(info.st_ino)}};
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return base::unexpected(ReserveError{std::move(candidate), errno});
    ++n;
  }
}

std::optional<std::string> prepare_download_destination(shell::Application& app,
                                                        const shell::DownloadRequest& request) {
  const std::optional<std::filesystem::path> folder = downloads_directory();
  if (!folder) return std::nullopt;
  auto reserved = reserve_destination(*folder, plain_file_name(request.suggested_filename));
  // A name that cannot be reserved for another reason than being taken is
  // handed on unreserved: the engine creates the file itself or fails, and
  // the failure is announced like any other.
  std::filesystem::path destination = reserved ? reserved->path : reserved.error().path;
  if (State* state = app.state<State>()) {
    std::lock_guard hold(state->destinations_lock);
    state->destinations[request.source_url] = destination;
    if (reserved) state->placeholders[destination] = reserved->identity;
  }
  return destination.string();
}

void announce_finished_download(shell::Application& app, base::runtime::Runtime& runtime,
                                const shell::DownloadEnd& end) {
  State* state = app.state<State>();
  std::optional<std::filesystem::path> recorded;
  if (state) {
    std::lock_guard hold(state->destinations_lock);
    if (auto it = state->destinations.find(end.source_url); it != state->destinations.end()) {
      recorded = std::move(it->second);
      state->destinations.erase(it);
    }
  }
  // With the same address downloading twice, the record may be the other
  // download's: only the engine's own path settles a placeholder.
  if (state && end.path) settle_placeholder(*state, *end.path, end.success);
  std::optional<std::filesystem::path> path =
      end.path ? std::optional<std::filesystem::path>(*end.path) : recorded;
  std::string file_name = path ? path->filename().string() : std::string();
  if (file_name.empty()) file_name = kDefaultFileName;

  const texts::UiText& ui = texts_for(app);
  std::string title;
  std::string body;
  if (end.success) {
    if (state) {
      std::lock_guard hold(state->last_finished_lock);
      state->last_finished = path;
    }
    title = ui[texts::Ui::kDownloadComplete];
    body = texts::fill_template(ui[texts::Ui::kDownloadCompleteBody], {{"file", file_name}});
  } else {
    title = ui[texts::Ui::kDownloadFailed];
    body = texts::fill_template(ui[texts::Ui::kDownloadFailedBody], {{"file", file_name}});
  }
  runtime.spawn([&runtime, title = std::move(title), body = std::move(body)]() -> base::runtime::Task<void> {
    // Nobody is waiting for an answer: a notification that cannot be shown is dropped.
    auto show = [&title, &body] { return attention::show_notification(title, body); };
    (void)co_await runtime.run_blocking(std::move(show));
  });
}

shell::DownloadHooks download_hooks(shell::Application& app, base::runtime::Runtime& runtime) {
  shell::DownloadHooks hooks;
  hooks.requested = [&app](shell::Window&, const shell::DownloadRequest& request) {
    return prepare_download_destination(app, request);
  };
  hooks.finished = [&app, &runtime](const shell::DownloadEnd& end) {
    announce_finished_download(app, runtime, end);
  };
  hooks.replaces_placeholder = [&app](const std::string& path) { return is_own_placeholder(app, path); };
  return hooks;
}

}  // namespace downloads
