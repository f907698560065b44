#pragma once
// Completion handlers parked outside Asio's own queues: an operation whose
// result comes from somewhere Asio does not know about (the main thread, a
// lock being released) keeps the awaiting task's handler here until it is
// resumed from any thread.
//
// A parked handler is owned by its execution context's ParkingLot as well:
// when the context shuts down, the lot closes and destroys every handler
// still parked, and with it the suspended task, while the context can still
// take the task's clean-up. Nothing is resumed into a context that is gone.

#include <asio.hpp>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace base::runtime::detail {

class ParkedHandler {
 public:
  virtual ~ParkedHandler() = default;
};

template <class Arg>
class ResumableHandler : public ParkedHandler {
 public:
  // Posts the handler with `arg` to the handler's own executor.
  virtual void post(Arg arg) = 0;
};

template <class Arg, class Handler>
class ConcreteHandler final : public ResumableHandler<Arg> {
 public:
  explicit ConcreteHandler(Handler handler) : handler_(std::move(handler)) {}

  void post(Arg arg) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), arg = std::move(arg)]() mutable {
      std::move(handler)(std::move(arg));
    });
  }

 private:
  Handler handler_;
};

class ParkingSpace;

// One per execution context; shared with its spaces so that it outlives the
// context for as long as a space still refers to it.
class ParkingLot {
 public:
  // Destroys every handler still parked; later parking destroys at once.
  void close();

 private:
  friend class ParkingSpace;
  std::mutex mutex_;
  bool closed_ = false;
  std::unordered_set<ParkingSpace*> spaces_;
};

// One suspended operation.
class ParkingSpace {
 public:
  ParkingSpace(std::shared_ptr<ParkingLot> lot, std::unique_ptr<ParkedHandler> handler);
  ~ParkingSpace();
  ParkingSpace(const ParkingSpace&) = delete;
  ParkingSpace& operator=(const ParkingSpace&) = delete;

  // True while the task still waits here (not resumed, not destroyed).
  [[nodiscard]] bool waiting() const;

 protected:
  // Posts the handler with `arg`; false when the task is no longer waiting.
  // The post happens under the lot's lock, so it never races the context's
  // shutdown.
  template <class Arg>
  bool resume_with(Arg&& arg) {
    std::lock_guard lock(lot_->mutex_);
    if (!handler_) {
      return false;
    }
    lot_->spaces_.erase(this);
    std::unique_ptr<ParkedHandler> handler = std::move(handler_);
    static_cast<ResumableHandler<std::decay_t<Arg>>&>(*handler).post(std::forward<Arg>(arg));
    return true;
  }

 private:
  friend class ParkingLot;
  std::shared_ptr<ParkingLot> lot_;
  std::unique_ptr<ParkedHandler> handler_;  // guarded by lot_->mutex_
};

template <class Arg>
class Parked final : public ParkingSpace {
 public:
  using ParkingSpace::ParkingSpace;
  bool resume(Arg arg) { return resume_with(std::move(arg)); }
};

// Closes the lot of its execution context when that context shuts down.
class ParkingService final : public asio::execution_context::service {
 public:
  using key_type = ParkingService;
  static inline asio::execution_context::id id;

  explicit ParkingService(asio::execution_context& context);
  [[nodiscard]] std::shared_ptr<ParkingLot> lot() const { return lot_; }

 private:
  void shutdown() override;
  std::shared_ptr<ParkingLot> lot_;
};

// Parks `handler` in the lot of its associated executor's context.
template <class Arg, class Handler>
std::shared_ptr<Parked<Arg>> park(Handler handler) {
  auto executor = asio::get_associated_executor(handler);
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  return std::make_shared<Parked<Arg>>(
      asio::use_service<ParkingService>(context).lot(),
      std::make_unique<ConcreteHandler<Arg, Handler>>(std::move(handler)));
}

}  // namespace base::runtime::detail
