// A small program on the GTK shell, started by the engine tests as a
// separate process (a second start must be another process).
//
//   shell_instance_host <state-dir> serve          runs until asked to quit; records second starts
//   shell_instance_host <state-dir> fail           its setup fails
//   shell_instance_host <state-dir> store <url>    loads <url>, stores in local storage, exits
//   shell_instance_host <state-dir> read <url>     loads <url>, writes cookies and local storage, exits

#include <cstdio>
#include <fstream>
#include <string>

#include "shell/gtk/gtk_application.h"

namespace {

using shell::Application;

// Appends one line per call and closes the file before returning, so the text is out before the
// caller goes on to exit. A second call adds a line and keeps the first.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text << "\n";
}

// Refuses each fetch: the pages this program shows come from the address on the command line.
class NoAssets final : public shell::AssetSource {
 public:
  base::Result<shell::Asset> fetch(std::string_view) const override {
    return base::unexpected(std::string("no assets"));
  }
};

// A hidden window that loads `url` and reports its progress to `on_load`. The store and read modes
// differ only in that hook.
shell::WindowOptions page_window(const std::string& url, shell::PageLoadHook on_load) {
  shell::WindowOptions options;
  options.label = "page";
  options.visible = false;
  options.web_view.url = url;
  options.web_view.on_page_load = std::move(on_load);
  return options;
}

}  // namespace

// Exit status 2 means bad usage and 101 a start that failed; otherwise it is the value `run`
// returns, which is what a hook passed to `exit`.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_instance_host <state-dir> <mode> [url]\n");
    return 2;
  }
  const std::filesystem::path state = argv[1];
  const std::string mode = argv[2];
  // Stays empty for the serve and fail modes, which load no page.
  const std::string url = argc > 3 ? argv[3] : "";

  shell::ApplicationOptions options;
  options.application_id = "org.tavrenhold.ShellInstanceTest";
  options.product_name = "Tavrenhold";
  // The directories depend only on the state argument, so a later process given the same one finds
  // the data of an earlier one.
  options.config_directory = state / "config";
  options.data_directory = state / "data";
  options.cache_directory = state / "cache";
  options.assets = std::make_shared<NoAssets>();
  // Passed in with the options, so it is there in any mode; in serve mode it is the only window
  // this program asks for.
  shell::WindowOptions keeper;
  keeper.label = "keeper";
  keeper.visible = false;
  options.windows.push_back(keeper);
  auto app = shell::gtk::create_application(std::move(options));

  // Runs in the first process with the arguments and working directory of the later one. `state`
  // is copied into the hook, and the record is written before a possible exit.
  app->set_second_instance_hook([state](Application& running, const std::vector<std::string>& args,
                                        const std::string& cwd) {
    base::json::Value record = {{"args", args}, {"cwd", cwd}};
    write_file(state / "second.json", record.dump());
    for (const std::string& arg : args) {
      // Matches in any position. 7 cannot be confused with the 0 of a normal end or the 101 of a
      // failed start.
      if (arg == "quit-now") running.exit(7);
    }
  });

  app->set_setup([&](Application& started) -> base::Result<void> {
    // An error returned from setup makes `run` fail, and the text ends up on stderr below.
    if (mode == "fail") return base::unexpected(std::string("setup refused"));
    if (mode == "serve") {
      // Tells the waiting test that setup has been reached and that a second start may now be
      // tried.
      write_file(state / "ready", "ready");
      return {};
    }
    if (mode == "store") {
      auto made = started.create_window(page_window(url, [&started](shell::Window& window, shell::PageLoadEvent event,
                                                                     const std::string&) {
        // Earlier events are skipped: local storage belongs to the page's origin, so the script
        // has to run once the page itself is loaded.
        if (event != shell::PageLoadEvent::kFinished) return;
        // The program exits from the script's callback, so the process does not end before the
        // value has been set.
        window.web_view().evaluate_script("localStorage.setItem('kept', 'across restarts'); null",
                                          [&started](base::Result<base::json::Value>) { started.exit(0); });
      }));
      if (!made) return base::unexpected(made.error());
      return {};
    }
    if (mode == "read") {
      auto made = started.create_window(page_window(url, [&started, state](shell::Window& window,
                                                                            shell::PageLoadEvent event,
                                                                            const std::string&) {
        if (event != shell::PageLoadEvent::kFinished) return;
        // Runs in a chain: cookies first, then local storage, then the record and the exit. The
        // inner callback takes `names` by value because this one has returned by the time it runs.
        window.web_view().read_cookies([&started, &window, state](base::Result<std::vector<shell::Cookie>> cookies) {
          base::json::Value names = base::json::Value::array();
          // A failed read leaves the array empty, so the record still gets written.
          if (cookies) {
            for (const shell::Cookie& cookie : *cookies) names.push_back(cookie.name + "=" + cookie.value);
          }
          window.web_view().evaluate_script(
              "localStorage.getItem('kept')",
              [&started, state, names](base::Result<base::json::Value> stored) {
                // A failed script and a missing key both give null. A good run writes
                // {"cookies":["remembered=yes"],"stored":"across restarts"}.
                base::json::Value record = {{"cookies", names}, {"stored", stored ? *stored : nullptr}};
                write_file(state / "read.json", record.dump());
                started.exit(0);
              });
        });
      }));
      if (!made) return base::unexpected(made.error());
      return {};
    }
    return base::unexpected("unknown mode " + mode);
  });

  auto ran = app->run(argc, argv);
  if (!ran) {
    // The failed-setup test looks for this prefix followed by the setup error.
    std::fprintf(stderr, "could not start: %s\n", ran.error().c_str());
    return 101;
  }
  return *ran;
}
