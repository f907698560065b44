#pragma once
// The printing commands inside the in-memory shell with a real runtime and a
// real thermal.sqlite: windows at chosen addresses with chosen cookies, the
// shared printing state, and a way to run one command task to its answer
// while the test thread serves as the main thread.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "shell/testing/fake_application.h"
#include "src/thermal/state.h"
#include "src/thermal/store.h"

namespace print_request_test {

using namespace std::chrono_literals;

class PrintingApp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("print-request-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    app_ = std::make_unique<shell::testing::FakeApplication>();
    runtime_ = std::make_unique<base::runtime::Runtime>(
        base::runtime::RuntimeOptions{.main_thread = app_->main_thread().get()});
    ASSERT_TRUE(app_->run(0, nullptr));
    auto store = thermal::open_printer_store(dir_);
    ASSERT_TRUE(store) << store.error().detail;
    state_ = &app_->manage(std::make_unique<thermal::State>(std::move(store).value()));
  }

  void TearDown() override {
    runtime_.reset();  // no task outlives the application it works on
    app_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs `task` on the runtime and serves the main thread until it answers.
  template <class T>
  T run(base::runtime::Task<T> task, std::chrono::seconds limit = 60s) {
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    runtime_->spawn([promise, task = std::move(task)]() mutable -> base::runtime::Task<void> {
      try {
        promise->set_value(co_await std::move(task));
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (answer.wait_for(2ms) != std::future_status::ready) {
      app_->run_posted();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the task did not answer within " << limit.count() << " s";
        std::abort();  // its frame refers to this fixture
      }
    }
    return answer.get();
  }

  // A window labelled `label` showing `url`, with these cookies in its store.
  shell::testing::FakeWindow& open(const std::string& label, const std::string& url,
                                   std::vector<shell::Cookie> cookies = {}) {
    shell::WindowOptions options;
    options.label = label;
    options.visible = false;
    options.web_view.url = url;
    auto made = app_->create_window(options);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    shell::testing::FakeWindow* window = app_->fake_window(label);
    window->set_cookies(std::move(cookies));
    return *window;
  }

  // The caller as the shell names it: the window, and the document that sent
  // the call (by default the page the window shows).
  shell::Caller caller(const std::string& label, std::optional<std::string> sent = std::nullopt) {
    if (!sent) {
      shell::Window* window = app_->window(label);
      sent = window ? window->web_view().url() : std::string();
    }
    return shell::Caller{label, label, std::move(*sent)};
  }

  void connect(const std::string& dashboard) {
    auto parsed = base::url::parse(dashboard);
    ASSERT_TRUE(parsed) << dashboard;
    ASSERT_TRUE(state_->set_connected_origin(*parsed));
  }

  std::optional<thermal::BusinessContext> context() const {
    auto context = state_->business_context();
    EXPECT_TRUE(context);
    return context ? *context : std::nullopt;
  }

  // Makes the store lock unusable, as a holder unwound by an exception does.
  void break_store_lock() {
    try {
      auto guard = state_->printer_store_guard();
      ASSERT_TRUE(guard);
      throw std::runtime_error("unwound while holding the store");
    } catch (const std::runtime_error&) {
    }
    ASSERT_FALSE(state_->printer_store_guard());
  }

  [[nodiscard]] std::filesystem::path store_file() const { return dir_ / thermal::kStoreFileName; }

  std::filesystem::path dir_;
  std::unique_ptr<shell::testing::FakeApplication> app_;
  std::unique_ptr<base::runtime::Runtime> runtime_;
  thermal::State* state_ = nullptr;
};

}  // namespace print_request_test
