// The credential store on the Secret Service, through libsecret's binary
// secret calls. libsecret's own *_sync calls can wait for an unlock prompt for
// ever, so each call here runs the asynchronous form on a private main context
// of the calling thread and cancels it at its deadline.

#include <libsecret/secret.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.h"

namespace platform::credentials {
namespace {

using Clock = std::chrono::steady_clock;

// After the cancellation at the deadline libsecret normally completes at once;
// if it does not within this grace, the call is left behind (see BoundedCall).
constexpr std::chrono::milliseconds kCancelGrace{2000};

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "tavrenhold.desktop.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// libsecret keeps process-wide state (one shared service proxy and its
// session); its calls are made one at a time.
std::timed_mutex& libsecret_turn() {
  static std::timed_mutex turn;
  return turn;
}

guint milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    return 0;
  }
  return static_cast<guint>(left.count());
}

// What one asynchronous call shares with its completion callback.
struct Completion {
  GAsyncResult* result = nullptr;
  bool abandoned = false;
};

void on_complete(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  static_cast<Completion*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean cancel_call(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

gboolean abandon_call(gpointer completion) {
  static_cast<Completion*>(completion)->abandoned = true;
  return G_SOURCE_REMOVE;
}

// One asynchronous libsecret call on a private main context, pushed as the
// thread's default for the life of this object so that libsecret delivers
// its completion there. The call is cancelled at the deadline. Should it not
// complete even then, its context, cancellable and completion are left
// alive for the callback that may still come, never freed under it.
class BoundedCall {
 public:
  explicit BoundedCall(Clock::time_point deadline)
      : context_(g_main_context_new()),
        cancellable_(g_cancellable_new()),
        completion_(new Completion) {
    g_main_context_push_thread_default(context_);
    guint left = milliseconds_until(deadline);
    cancel_timer_ = attach_timer(left, cancel_call, cancellable_);
    abandon_timer_ =
        attach_timer(left + static_cast<guint>(kCancelGrace.count()), abandon_call, completion_);
  }

  ~BoundedCall() {
    g_source_destroy(cancel_timer_);
    g_source_unref(cancel_timer_);
    g_source_destroy(abandon_timer_);
    g_source_unref(abandon_timer_);
    g_main_context_pop_thread_default(context_);
    if (completion_->result == nullptr) {
      return;  // left behind: still referenced by libsecret
    }
    g_object_unref(completion_->result);
    delete completion_;
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
  BoundedCall(BoundedCall&&) = delete;
  BoundedCall& operator=(BoundedCall&&) = delete;

  GCancellable* cancellable() { return cancellable_; }
  static GAsyncReadyCallback callback() { return on_complete; }
  gpointer data() { return completion_; }

  // The call's result once it has completed; nullptr when it never did.
  GAsyncResult* wait() {
    while (completion_->result == nullptr && !completion_->abandoned) {
      g_main_context_iteration(context_, TRUE);
    }
    return completion_->result;
  }

  [[nodiscard]] bool timed_out() const { return g_cancellable_is_cancelled(cancellable_) != 0; }

 private:
  GSource* attach_timer(guint milliseconds, GSourceFunc function, gpointer data) {
    GSource* source = g_timeout_source_new(milliseconds);
    g_source_set_callback(source, function, data, nullptr);
    g_source_attach(source, context_);
    return source;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  Completion* completion_;
  GSource* cancel_timer_ = nullptr;
  GSource* abandon_timer_ = nullptr;
};

class GErrorOwner {
 public:
  GErrorOwner() = default;
  ~GErrorOwner() { g_clear_error(&error_); }
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;
  GErrorOwner(GErrorOwner&&) = delete;
  GErrorOwner& operator=(GErrorOwner&&) = delete;
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] std::string message() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "unknown error";
  }

 private:
  GError* error_ = nullptr;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  base::Result<std::optional<base::SecureBuffer>> read(const CredentialId& id) override {
    auto deadline = Clock::now() + time_limit_;
    std::unique_lock turn(libsecret_turn(), std::defer_lock);
    if (!turn.try_lock_until(deadline)) {
      return base::unexpected(not_answered());
    }

    auto found = lookup(id, deadline);
    if (!found || found->has_value()) {
      return found;
    }
    // Nothing handed back: either nothing is stored, or the item lies in a
    // locked keyring that was not unlocked. Only the first is "absent".
    auto locked = any_item(id, deadline);
    if (!locked) {
      return base::unexpected(std::move(locked).error());
    }
    if (*locked) {
      return base::unexpected(std::string("the keyring holding the secret is locked"));
    }
    return std::optional<base::SecureBuffer>();
  }

  base::Result<void> write(const CredentialId& id, std::span<const std::uint8_t> secret) override {
    auto deadline = Clock::now() + time_limit_;
    std::unique_lock turn(libsecret_turn(), std::defer_lock);
    if (!turn.try_lock_until(deadline)) {
      return base::unexpected(not_answered());
    }

    // secret_value_new copies into libsecret's wiping memory.
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream");
    std::string label = id.service + ": " + id.account;
    BoundedCall call(deadline);
    secret_password_store_binary(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value, call.cancellable(), BoundedCall::callback(), call.data(),
                                 "service", id.service.c_str(), "account", id.account.c_str(),
                                 nullptr);
    GAsyncResult* result = call.wait();
    secret_value_unref(value);  // libsecret holds its own reference while it needs one
    if (result == nullptr) {
      return base::unexpected(not_answered());
    }
    GErrorOwner error;
    if (secret_password_store_finish(result, error.out()) == FALSE || error) {
      return base::unexpected(describe(error, call));
    }
    return {};
  }

  base::Result<void> erase(const CredentialId& id) override {
    auto deadline = Clock::now() + time_limit_;
    std::unique_lock turn(libsecret_turn(), std::defer_lock);
    if (!turn.try_lock_until(deadline)) {
      return base::unexpected(not_answered());
    }

    BoundedCall call(deadline);
    secret_password_clear(credential_schema(), call.cancellable(), BoundedCall::callback(),
                          call.data(), "service", id.service.c_str(), "account", id.account.c_str(),
                          nullptr);
    GAsyncResult* result = call.wait();
    if (result == nullptr) {
      return base::unexpected(not_answered());
    }
    GErrorOwner error;
    // FALSE without an error means nothing was stored: success.
    (void)secret_password_clear_finish(result, error.out());
    if (error) {
      return base::unexpected(describe(error, call));
    }
    return {};
  }

 private:
  base::Result<std::optional<base::SecureBuffer>> lookup(const CredentialId& id,
                                                         Clock::time_point deadline) {
    BoundedCall call(deadline);
    secret_password_lookup(credential_schema(), call.cancellable(), BoundedCall::callback(),
                           call.data(), "service", id.service.c_str(), "account",
                           id.account.c_str(), nullptr);
    GAsyncResult* result = call.wait();
    if (result == nullptr) {
      return base::unexpected(not_answered());
    }
    GErrorOwner error;
    SecretValue* value = secret_password_lookup_binary_finish(result, error.out());
    if (error) {
      if (value != nullptr) {
        secret_value_unref(value);
      }
      return base::unexpected(describe(error, call));
    }
    if (value == nullptr) {
      return std::optional<base::SecureBuffer>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    base::SecureBuffer copy(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);  // libsecret wipes its own copy
    return std::optional<base::SecureBuffer>(std::move(copy));
  }

  // Whether an item with these attributes exists, locked or not; its secret
  // is not loaded and no unlock is attempted.
  base::Result<bool> any_item(const CredentialId& id, Clock::time_point deadline) {
    BoundedCall call(deadline);
    secret_password_search(credential_schema(), SECRET_SEARCH_ALL, call.cancellable(),
                           BoundedCall::callback(), call.data(), "service", id.service.c_str(),
                           "account", id.account.c_str(), nullptr);
    GAsyncResult* result = call.wait();
    if (result == nullptr) {
      return base::unexpected(not_answered());
    }
    GErrorOwner error;
    GList* items = secret_password_search_finish(result, error.out());
    bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (error) {
      return base::unexpected(describe(error, call));
    }
    return found;
  }

  [[nodiscard]] std::string not_answered() const {
    return "the Secret Service did not answer within " + std::to_string(time_limit_.count()) +
           " ms";
  }

  [[nodiscard]] std::string describe(const GErrorOwner& error, const BoundedCall& call) const {
    if (call.timed_out()) {
      return not_answered();
    }
    return "Secret Service: " + error.message();
  }

  std::chrono::milliseconds time_limit_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds time_limit) {
  return std::make_unique<SecretServiceStore>(time_limit);
}

}  // namespace platform::credentials
