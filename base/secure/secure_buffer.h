#pragma once
// Bytes that are wiped when dropped: keys, passwords, plaintexts, tokens and
// the receive buffers that carry them. Move-only, so a secret is never copied
// by accident; clone() makes an explicit copy.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace base {

// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void secure_wipe(void* data, std::size_t size) noexcept;

class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(std::size_t size);  // zero-filled
  explicit SecureBuffer(std::span<const std::uint8_t> bytes);
  explicit SecureBuffer(std::string_view text);
  ~SecureBuffer();

  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  [[nodiscard]] SecureBuffer clone() const;

  [[nodiscard]] std::uint8_t* data() { return data_; }
  [[nodiscard]] const std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::span<std::uint8_t> span() { return {data_, size_}; }
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data_, size_}; }
  [[nodiscard]] std::string_view view() const;

  // Growing never leaves a copy behind: the old block is wiped before it is freed.
  void resize(std::size_t size);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void clear();  // wipes and frees
  // Room for `capacity` bytes in one block, so that appends up to it neither
  // copy nor wipe.
  void reserve(std::size_t capacity);

  friend bool operator==(const SecureBuffer& a, const SecureBuffer& b);  // constant time in the length

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace base
