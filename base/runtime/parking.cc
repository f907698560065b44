#include "base/runtime/detail/parking.h"

namespace base::runtime::detail {

// Handlers are destroyed under the lock: destroying an awaiting task's
// handler only posts the task's unwinding to its executor, it never calls
// back into a lot.
void ParkingLot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (ParkingSpace* space : spaces_) {
    space->handler_.reset();
  }
  spaces_.clear();
}

ParkingSpace::ParkingSpace(std::shared_ptr<ParkingLot> lot, std::unique_ptr<ParkedHandler> handler)
    : lot_(std::move(lot)) {
  std::lock_guard lock(lot_->mutex_);
  if (lot_->closed_) {  // `handler` and its task are destroyed here
    return;
  }
  handler_ = std::move(handler);
  lot_->spaces_.insert(this);
}

ParkingSpace::~ParkingSpace() {
  std::lock_guard lock(lot_->mutex_);
  if (!handler_) {
    return;
  }
  lot_->spaces_.erase(this);
  handler_.reset();
}

bool ParkingSpace::waiting() const {
  std::lock_guard lock(lot_->mutex_);
  return handler_ != nullptr;
}

ParkingService::ParkingService(asio::execution_context& context)
    : asio::execution_context::service(context), lot_(std::make_shared<ParkingLot>()) {}

void ParkingService::shutdown() { lot_->close(); }

}  // namespace base::runtime::detail
