// url_parse: our parser against Node's built-in URL on the same addresses
// (the web-platform-tests inputs that parse, plus business addresses), in
// the same run. Each side parses the base text too when there is one, as
// `new URL(input, base)` does. Prints "url_parse ratio=<ours/node> goal=1.5".
//
// Usage: bench_url_parse <urltestdata.json> <business_addresses.txt> <node> <node_baseline.mjs>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url/url.h"
#include "bench/support/report.h"
#include "tools/wpt-url/wpt_cases.h"

extern char** environ;

namespace {

// `base` is nullopt for an address parsed on its own; an empty string still counts as a base and
// is parsed as one.
struct Address {
  std::string input;
  std::optional<std::string> base;
};

// Answers nullopt when the file cannot be opened or a read fails part way, so a truncated address
// list never passes for a whole one. An empty file gives an empty string.
std::optional<std::string> read_file(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char chunk[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart, and has
  // to be asked before fclose ends the stream.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

// The gate for parse_all, which dereferences its results unchecked: main adds an address to the
// list once this answers true. An address whose base does not parse is refused even if its input
// would parse alone.
bool parses(const Address& a) {
  if (!a.base) return base::url::parse(a.input).has_value();
  const auto base = base::url::parse(*a.base);
  return base && base::url::parse(a.input, &*base).has_value();
}

// One address per line, either "input" or "input<tab>base"; empty lines and lines starting with
// '#' are skipped. The split is at the first tab, so further tabs stay in the base.
std::vector<Address> business_addresses(const std::string& text) {
  std::vector<Address> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; `start` then moves past the size
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      out.push_back({line, std::nullopt});
    } else {
      out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
  }
  return out;
}

// Requires addresses that passed `parses`. The summed href lengths make each pass serialise the
// address as well as parse it, and give the caller a value that depends on all the work.
std::size_t parse_all(const std::vector<Address>& addresses) {
  std::size_t sink = 0;
  for (const Address& a : addresses) {
    if (a.base) {
      const auto base = base::url::parse(*a.base);
      const auto url = base::url::parse(a.input, &*base);
      sink += url->href().size();
    } else {
      sink += base::url::parse(a.input)->href().size();
    }
  }
  return sink;
}

// Nanoseconds per address as the lowest of five timed rounds, since interruptions can only add
// time to a round. With 400 passes over 1000 addresses, the elapsed time is divided by 400000.
double ours_ns_per_address(const std::vector<Address>& addresses, int passes) {
  std::size_t sink = 0;
  // Untimed warm-up of a quarter of the passes but at least one: 400 gives 100, while 3 / 4 rounds
  // down to 0 and is raised to 1.
  for (int i = 0; i < std::max(1, passes / 4); ++i) sink += parse_all(addresses);
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) sink += parse_all(addresses);
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / (static_cast<double>(passes) *
                                             static_cast<double>(addresses.size())));
  }
  if (sink == 42) std::puts("");  // keeps the work observable
  return best;
}

// Runs node on the baseline script and reads its one line of output.
std::optional<double> node_ns_per_address(const char* node, const char* script,
                                          const std::string& addresses_file, int passes) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the write end of the pipe; its copy of the read end is closed, as
  // only the parent reads.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const std::string passes_text = std::to_string(passes);
  std::vector<std::string> args = {node, script, addresses_file, passes_text};
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must not change or go away before
  // posix_spawn returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, node, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end before reading: while it stays open, read never
  // reports the end of the output and the loop below would hang.
  close(pipe_fds[1]);
  std::string output;
  char chunk[256];
  ssize_t n = 0;
  // Read up to the end before waitpid: a child blocked on a full pipe would never exit, and
  // waiting for it first would deadlock.
  while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
    output.append(chunk, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  // Checked after both pipe ends are closed, so a failed spawn leaks no descriptor; there is then
  // no child to wait for.
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  char* end = nullptr;
  const double ns = std::strtod(output.c_str(), &end);
  // Output that does not start with a number leaves `end` at the beginning; zero or less cannot
  // serve as a baseline either.
  if (end == output.c_str() || ns <= 0) return std::nullopt;
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <urltestdata.json> <business_addresses.txt> <node> <script>\n",
                 argv[0]);
    return 2;
  }
  const auto suite_text = read_file(argv[1]);
  const auto business_text = read_file(argv[2]);
  if (!suite_text || !business_text) {
    std::fprintf(stderr, "url_parse: cannot read the address files\n");
    return 1;
  }
  auto cases = tools::wpt_url::read_cases(*suite_text);
  if (!cases) {
    std::fprintf(stderr, "url_parse: %s\n", cases.error().c_str());
    return 1;
  }
  std::vector<Address> addresses;
  for (const auto& c : *cases) {
    Address a{c.input, c.base};
    // Suite inputs that our parser refuses are dropped silently, as the suite also holds addresses
    // meant to fail. A business address that is refused ends the run instead.
    if (parses(a)) addresses.push_back(std::move(a));
  }
  const std::size_t suite_count = addresses.size();
  for (auto& a : business_addresses(*business_text)) {
    if (!parses(a)) {
      std::fprintf(stderr, "url_parse: a business address does not parse: %s\n", a.input.c_str());
      return 1;
    }
    addresses.push_back(std::move(a));
  }

  // Node gets exactly the list our side parses, as an array of [input, base] pairs with null for
  // no base.
  nlohmann::json list = nlohmann::json::array();
  for (const Address& a : addresses) {
    list.push_back({a.input, a.base ? nlohmann::json(*a.base) : nlohmann::json(nullptr)});
  }
  char path_template[] = "/tmp/url_parse_bench_XXXXXX";
  const int fd = mkstemp(path_template);
  if (fd < 0) {
    std::fprintf(stderr, "url_parse: cannot create a temporary file\n");
    return 1;
  }
  const std::string json_text = list.dump();
  // A short write counts as a failure: the rounds are then skipped through `node_ok`, and the file
  // is still unlinked below.
  const bool written =
      write(fd, json_text.data(), json_text.size()) == static_cast<ssize_t>(json_text.size());
  close(fd);
  const std::string addresses_file = path_template;

  const int passes = bench::iterations(400);
  const int rounds = bench::quick_mode() ? 1 : 3;
  double ours = 1e300;
  double node = 1e300;
  bool node_ok = written;
  // The two sides take turns in every round with the same number of passes, and each keeps its
  // lowest figure, so one slow spell does not decide the ratio.
  for (int round = 0; round < rounds && node_ok; ++round) {
    const auto n = node_ns_per_address(argv[3], argv[4], addresses_file, passes);
    node_ok = n.has_value();
    if (n) node = std::min(node, *n);
    ours = std::min(ours, ours_ns_per_address(addresses, passes));
  }
  unlink(addresses_file.c_str());
  if (!node_ok) {
    std::fprintf(stderr, "url_parse: the node baseline did not run\n");
    return 1;
  }
  std::fprintf(stderr,
               "url_parse: %zu addresses (%zu from the suite): ours %.1f ns, node %.1f ns\n",
               addresses.size(), suite_count, ours, node);
  return bench::report_ratio("url_parse", ours, node, "1.5");
}
