/*
 * Holds bytes in a single heap block and zeroes that block before giving it back. The filling
 * constructors and the appends go through resize(), which calls reserve() when the block is too
 * small; reserve() alone allocates, and clear() wipes and frees for the destructor and move
 * assignment. In between, the bytes from size_ up to capacity_ stay zero, which lets resize() grow
 * within the block without filling anything.
 */
#include "base/secure/secure_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <string.h>  // explicit_bzero

namespace base {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    explicit_bzero(data, size);
  }
}

SecureBuffer::SecureBuffer(std::size_t size) { resize(size); }

SecureBuffer::SecureBuffer(std::span<const std::uint8_t> bytes) { append(bytes); }

SecureBuffer::SecureBuffer(std::string_view text) { append(text); }

SecureBuffer::~SecureBuffer() { clear(); }

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this != &other) {
    // The old block has to go first: once data_ is overwritten, nothing could wipe or free it.
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecureBuffer SecureBuffer::clone() const { return SecureBuffer(span()); }

std::string_view SecureBuffer::view() const {
  if (size_ == 0) {
    return {};
  }
  return {reinterpret_cast<const char*>(data_), size_};
}

void SecureBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  // Allocating comes before any member changes, so if new throws, the buffer still holds its old
  // block and sizes.
  auto* block = new std::uint8_t[capacity];
  if (size_ != 0) {
    std::memcpy(block, data_, size_);
  }
  std::memset(block + size_, 0, capacity - size_);
  secure_wipe(data_, capacity_);
  delete[] data_;
  data_ = block;
  capacity_ = capacity;
}

void SecureBuffer::resize(std::size_t size) {
  if (size > capacity_) {
    // Doubling keeps repeated small appends cheap: a full block of 3 bytes that needs 4 grows to
    // 6, while a need of 10 gets exactly 10.
    reserve(std::max(size, capacity_ * 2));
  }
  if (size < size_) {
    // A shrunk buffer keeps no trace of the bytes it dropped.
    secure_wipe(data_ + size, size_ - size);
  }
  size_ = size;
}

void SecureBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  const std::size_t old_size = size_;
  if (bytes.size() > SIZE_MAX - old_size) {
    throw std::bad_alloc();
  }
  // The bytes may lie inside this buffer, which growing moves.
  const bool inside = data_ != nullptr && bytes.data() >= data_ && bytes.data() < data_ + capacity_;
  // An offset outlives the old block, a pointer does not: "abc" appended to itself frees its
  // 3-byte block, then reads from offset 0 of the new 6-byte one.
  const auto offset = inside ? static_cast<std::size_t>(bytes.data() - data_) : 0;
  resize(old_size + bytes.size());
  const std::uint8_t* source = inside ? data_ + offset : bytes.data();
  std::memmove(data_ + old_size, source, bytes.size());
}

void SecureBuffer::append(std::string_view text) {
  append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size()));
}

void SecureBuffer::clear() {
  secure_wipe(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool operator==(const SecureBuffer& a, const SecureBuffer& b) {
  if (a.size_ != b.size_) {
    return false;
  }
  // Every byte is looked at, so the time depends on the length only.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size_; ++i) {
    // OR gathers differing bits and never clears one, so an early mismatch survives to the end:
    // 'c' ^ 'd' leaves 0x07.
    difference = static_cast<std::uint8_t>(difference | (a.data_[i] ^ b.data_[i]));
  }
  return difference == 0;
}

}  // namespace base
