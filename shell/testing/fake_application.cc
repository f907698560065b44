/*
 * Plays the application, its windows and its main thread in memory, calling hooks directly on the
 * caller's thread. The application owns the open windows by label; a window brings its events and
 * navigations to it, and the application passes them to the window event hook and the plugins. A
 * simulated call goes through the router with a Reply whose sender fills a shared outcome. When a
 * reply settles on another thread, its outcome stays unsettled until run_posted() is called on the
 * main thread.
 */
#include "shell/testing/fake_application.h"

#include <algorithm>
#include <utility>

#include "shell/refusals.h"

namespace shell::testing {

// ---- FakeMainThread ----

void FakeMainThread::post(std::function<void()> work) {
  // Worker threads post here when they settle a reply, so the queue needs the lock.
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

// Work that keeps posting more work keeps this loop from returning.
std::size_t FakeMainThread::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    // The job is moved out and run after the lock is released: it may call post(), which takes the
    // same non-recursive mutex and would deadlock.
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // An empty function is skipped but still counted.
    if (job) job();
    ++ran;
  }
}

std::size_t FakeMainThread::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// ---- FakeWindow ----

FakeWindow::FakeWindow(FakeApplication& app, WindowOptions options, FakeWindow* opener)
    : app_(app),
      options_(std::move(options)),
      opener_(opener),
      title_(options_.title),
      visible_(options_.visible),
      maximized_(options_.maximized),
      zoom_(options_.web_view.zoom),
      inner_size_(options_.inner_size),
      position_(options_.position) {}

void FakeWindow::focus() { set_focused(true); }

void FakeWindow::set_focused(bool focused) {
  // Setting the same state again raises no event. The field changes before the event, so a hook
  // that asks is_focused() gets the new value.
  if (focused_ == focused) return;
  focused_ = focused;
  WindowEvent event(focused ? WindowEventKind::kFocused : WindowEventKind::kUnfocused);
  app_.raise_window_event(*this, event);
}

void FakeWindow::request_close() {
  WindowEvent event(WindowEventKind::kCloseRequested);
  // The hook gets this very event by reference, so its prevent_close() can be read here once it
  // returns.
  app_.raise_window_event(*this, event);
  if (!event.close_prevented()) destroy();
}

void FakeWindow::destroy() {
  if (destroyed_) return;
  // Set before the hook runs, so a hook that calls destroy() again returns at once and raises no
  // second event.
  destroyed_ = true;
  WindowEvent event(WindowEventKind::kDestroyed);
  // Raised while the window is still in the map, so the hook can look it up by its label.
  app_.raise_window_event(*this, event);
  app_.remove_window(*this);
}

void FakeWindow::evaluate_script(const std::string& script,
                                 std::function<void(base::Result<base::json::Value>)> done) {
  // Recorded before it is answered, so a script that gets an error is listed too.
  scripts_.push_back(script);
  base::Result<base::json::Value> answer = script_answers_ ? script_answers_(script) : base::json::Value();
  if (done) done(std::move(answer));
}

void FakeWindow::read_cookies(std::function<void(base::Result<std::vector<Cookie>>)> done) {
  // `done` gets a copy, so the same cookies serve later reads.
  if (done) done(cookies_);
}

bool FakeWindow::navigate(const std::string& url, bool is_redirect, bool user_gesture) {
  const NavigationRequest request{url, is_redirect, user_gesture};
  // When a plugin refuses, neither the view's own hook nor on_refused_top_level is called.
  if (!app_.plugins_allow(*this, request)) return false;
  // Every navigation here is the top document's own.
  if (options_.web_view.on_navigation && !options_.web_view.on_navigation(*this, request)) {
    if (options_.web_view.on_refused_top_level) options_.web_view.on_refused_top_level(*this, request);
    return false;
  }
  navigations_.push_back(url);
  const PageLoadHook& hook = options_.web_view.on_page_load;
  if (hook) hook(*this, PageLoadEvent::kStarted, url);
  // Changes between the two reports: during kStarted url() still gives the previous page, from
  // kCommitted on the new one.
  url_ = url;
  if (hook) hook(*this, PageLoadEvent::kCommitted, url);
  if (hook) hook(*this, PageLoadEvent::kFinished, url);
  return true;
}

namespace {

// Serves a single new-window request and remembers what was built, so that open_from_page() can
// compare it with the hook's answer.
class FakeBuilder final : public NewWindowBuilder {
 public:
  FakeBuilder(FakeApplication& app, FakeWindow& opener) : app_(app), opener_(opener) {}
  base::Result<Window*> build(WindowOptions options) override {
    if (built_) return base::unexpected(std::string("a window was already built for this request"));
    auto made = app_.create_related(std::move(options), &opener_);
    // Set only on success: after a failed build, for instance over a label already in use, the
    // hook may try again.
    if (made) built_ = *made;
    return made;
  }
  [[nodiscard]] Window* built() const { return built_; }

 private:
  FakeApplication& app_;
  FakeWindow& opener_;
  Window* built_ = nullptr;
};

}  // namespace

Window* FakeWindow::open_from_page(const std::string& url, bool user_gesture) {
  if (!options_.web_view.on_new_window) return nullptr;
  FakeBuilder builder(app_, *this);
  Window* answer = options_.web_view.on_new_window(*this, NewWindowRequest{url, user_gesture}, builder);
  // The hook must return the very window it built here. Another answer, null included, counts as a
  // refusal, and a window built all the same is destroyed so that it does not stay open.
  if (!answer || answer != builder.built()) {
    if (builder.built()) builder.built()->destroy();
    return nullptr;
  }
  // The cast holds because the builder's windows come from create_related(), which makes
  // FakeWindow objects.
  auto* opened = static_cast<FakeWindow*>(answer);
  // The result is not looked at: if the hooks refuse this first page, the window is still
  // returned, with an empty url().
  opened->navigate(url);
  return opened;
}

void FakeWindow::change_title_from_page(const std::string& title) {
  if (options_.web_view.on_title_changed) options_.web_view.on_title_changed(*this, title);
}

std::optional<std::string> FakeWindow::start_download(const std::string& source_url,
                                                      const std::string& suggested_filename) {
  // Without a hook the answer is the same as from a hook that refuses.
  if (!options_.web_view.on_download.requested) return std::nullopt;
  return options_.web_view.on_download.requested(*this, DownloadRequest{source_url, suggested_filename});
}

void FakeWindow::end_download(const std::string& source_url, std::optional<std::string> path, bool success) {
  if (options_.web_view.on_download.finished) {
    options_.web_view.on_download.finished(DownloadEnd{source_url, std::move(path), success});
  }
}

void FakeWindow::answer_scripts(std::function<base::Result<base::json::Value>(const std::string&)> answer) {
  script_answers_ = std::move(answer);
}

void FakeWindow::set_geometry(Size inner, std::optional<Size> outer, std::optional<Position> position,
                              std::optional<Rect> work_area) {
  inner_size_ = inner;
  outer_size_ = outer;
  position_ = position;
  work_area_ = work_area;
}

// ---- FakeApplication ----

FakeApplication::FakeApplication(ApplicationOptions options) : options_(std::move(options)) {
  router_.set_authority(options_.authority);
}

FakeApplication::~FakeApplication() = default;

void FakeApplication::set_command_handler(CommandHandler handler) { router_.set_handler(std::move(handler)); }

base::Result<int> FakeApplication::run(int argc, char** argv) {
  arguments_.assign(argv, argv + argc);
  // The order matters: plugins have started before a configured window asks them about its first
  // navigation, and setup comes last, so it can find those windows by label. The first error ends
  // the run, and what was made before it stays.
  for (Plugin& plugin : plugins_) {
    if (!plugin.start) continue;
    if (auto started = plugin.start(*this); !started) {
      return base::unexpected("plugin " + plugin.name + ": " + started.error());
    }
  }
  for (const WindowOptions& configured : options_.windows) {
    if (auto made = create_window(configured); !made) return base::unexpected(made.error());
  }
  if (setup_) {
    if (auto set_up = setup_(*this); !set_up) return base::unexpected(set_up.error());
  }
  // A call to exit() during start-up does not cut the steps above short; its status is picked up
  // here.
  return exit_status_.value_or(0);
}

void FakeApplication::exit(int status) {
  // The first status wins. It is stored before the hooks run, so a hook that calls exit() again
  // ends here instead of raising the events anew.
  if (exit_status_) return;
  exit_status_ = status;
  for (RunEvent event : {RunEvent::kExitRequested, RunEvent::kExit}) {
    run_events_.push_back(event);
    if (run_event_hook_) run_event_hook_(*this, event);
  }
}

base::Result<Window*> FakeApplication::create_window(WindowOptions options) {
  return create_related(std::move(options), nullptr);
}

base::Result<Window*> FakeApplication::create_related(WindowOptions options, FakeWindow* opener) {
  if (options.label.empty()) return base::unexpected(std::string("a window needs a label"));
  if (window_creation_fails_) return base::unexpected(std::string("the window could not be created"));
  // The map holds open windows only, so the label of a destroyed one can be used again.
  if (windows_.count(options.label) != 0) {
    return base::unexpected("a window labelled \"" + options.label + "\" is already open");
  }
  // Label and address are copied first, because `options` is moved into the window below.
  const std::string label = options.label;
  // A window with an opener does not load its configured address; open_from_page() navigates it
  // once the hook has returned it.
  const std::string first_url = opener ? std::string() : options.web_view.url;
  auto made = std::make_unique<FakeWindow>(*this, std::move(options), opener);
  FakeWindow* window = made.get();
  windows_.emplace(label, std::move(made));
  // Comes after the insertion, so hooks that run during this navigation find the window by label.
  // A refused first page does not make the creation fail.
  if (!first_url.empty()) window->navigate(first_url);
  return static_cast<Window*>(window);
}

Window* FakeApplication::window(std::string_view label) { return fake_window(label); }

FakeWindow* FakeApplication::fake_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> FakeApplication::window_labels() const {
  std::vector<std::string> labels;
  // Labels come in the map's sorted order, not in order of creation.
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

base::Result<void> FakeApplication::set_menu(const Menu& menu) {
  // A refused menu leaves the current one in place.
  if (auto valid = validate_menu(menu); !valid) return valid;
  menu_ = menu;
  return {};
}

void FakeApplication::show_message(MessageDialog dialog, MessageAnswer answer) {
  if (dialog.title.empty()) dialog.title = options_.product_name;
  if (dialog.buttons.empty()) dialog.buttons.emplace_back("OK");
  dialogs_.push_back(RecordedDialog{std::move(dialog), std::move(answer), false});
}

void FakeApplication::answer_dialog(std::size_t index, std::optional<std::size_t> chosen) {
  // The index counts dialogs in the order they were shown; at() throws std::out_of_range for one
  // that does not exist.
  RecordedDialog& shown = dialogs_.at(index);
  if (shown.answered) return;
  // Marked before the callback runs, so an answer given from inside it is ignored.
  shown.answered = true;
  if (shown.answer) shown.answer(chosen);
}

base::Result<void> FakeApplication::write_clipboard_text(const std::string& text) {
  if (clipboard_fails_) return base::unexpected(std::string("no clipboard"));
  clipboard_ = text;
  return {};
}

void FakeApplication::read_clipboard_text(std::function<void(std::optional<std::string>)> done) {
  // A failing clipboard and an empty one look the same to the reader: both give nothing.
  if (done) done(clipboard_fails_ ? std::nullopt : clipboard_);
}

std::shared_ptr<CallOutcome> FakeApplication::call(const std::string& label, const std::string& address,
                                                   const std::string& command, const std::string& args_json,
                                                   Frame frame) {
  // Shared with the sender below, so it outlives this function when a worker keeps the reply; the
  // caller sees its copy of the pointer fill in later.
  auto outcome = std::make_shared<CallOutcome>();
  if (frame == Frame::kSubFrame) {
    // Like the page: the bridge does not exist there.
    outcome->settled = true;
    outcome->error = "no bridge in a sub-frame";
    return outcome;
  }
  Reply reply(main_thread_, command, [outcome](bool ok, std::string text) {
    outcome->settled = true;
    outcome->ok = ok;
    if (!ok) {
      outcome->error = std::move(text);
      return;
    }
    // Parsed before `text` is moved away. If the strict parser refuses it, `value` is null while
    // `ok` and `text` still show what was sent.
    auto value = base::json::parse_strict(text);
    outcome->value = value ? std::move(*value) : base::json::Value();
    outcome->text = std::move(text);
  });
  // The label is not looked up among the open windows, so a test can call from a window it never
  // created.
  router_.route(Caller{label, label, address}, command, args_json, std::move(reply));
  return outcome;
}

void FakeApplication::second_start(std::vector<std::string> args, std::string cwd) {
  if (second_instance_hook_) second_instance_hook_(*this, args, cwd);
}

namespace {

bool menu_has_item(const std::vector<MenuEntry>& entries, const std::string& id) {
  return std::any_of(entries.begin(), entries.end(), [&id](const MenuEntry& entry) {
    // Only items and checks match by id. A submenu with that id does not, but its children are
    // searched at any depth.
    const bool reports = entry.kind == MenuEntry::Kind::kItem || entry.kind == MenuEntry::Kind::kCheck;
    return (reports && entry.id == id) || menu_has_item(entry.children, id);
  });
}

}  // namespace

bool FakeApplication::activate_menu_item(const std::string& id, const std::string& label) {
  if (!menu_ || !menu_has_item(menu_->submenus, id)) return false;
  if (menu_event_hook_) menu_event_hook_(*this, MenuEvent{id, label});
  // True means that the item exists, even when no hook is set to hear of it.
  return true;
}

bool FakeApplication::plugins_allow(WebView& view, const NavigationRequest& request) {
  // Asked in the order they were added; the first refusal ends the loop, and later plugins do not
  // hear of the request.
  for (const Plugin& plugin : plugins_) {
    if (plugin.on_navigation && !plugin.on_navigation(view, request)) return false;
  }
  return true;
}

void FakeApplication::raise_window_event(FakeWindow& window, WindowEvent& event) {
  if (window_event_hook_) window_event_hook_(window, event);
}

void FakeApplication::remove_window(FakeWindow& window) {
  auto it = windows_.find(window.label());
  // The pointer is compared as well as the label, so a window can take only itself out of the map,
  // not another one under the same label.
  if (it == windows_.end() || it->second.get() != &window) return;
  // Ownership moves before the erase, which then drops an empty pointer. Freeing the window here
  // would pull it from under destroy(), which is still running on it.
  closed_.push_back(std::move(it->second));
  windows_.erase(it);
}

}  // namespace shell::testing
