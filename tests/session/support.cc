/*
 * Builds what the session vault tests start from and puts a controllable credential store in front
 * of a real one. Keys are derived at low cost and keep the salt and costs they were derived with,
 * so a file sealed with them can be opened again from its header. Setup that fails throws, which
 * ends the test at the cause, while the destructors ignore errors. The sleeping store sends its
 * calls through one gate that counts, waits and then decides whether the wrapped store is reached.
 */
#include "tests/session/support.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/crypto/crypto.h"

namespace session_test {

// The span points into the text and copies nothing, so the text must outlive it. A literal's
// closing zero byte is not included.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and the same
  // string then holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "vault-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep filesystem failures from throwing out of the destructor.
  std::error_code ignored;
  // Tests may leave directories without permissions behind; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory and permissions both follow links, so without the symlink test a link could
    // change the rights of a directory outside this tree. Rights are restored while the iterator
    // stands on a directory, before increment tries to enter it, so locked directories further
    // down are reached too.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  // Stream buffer iterators hand over raw bytes; formatted reading would skip whitespace bytes.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One check covers both a failed open and a failed write, since a stream that did not open stays
  // in its failed state.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

pos::session::Session sample_session(std::string_view access_token) {
  pos::session::Session session;
  session.base = "https://shop.example";
  session.access_token = base::SecureBuffer(access_token);
  session.refresh_token = base::SecureBuffer(std::string_view("refresh-1"));
  session.principal = base::json::Value{{"id", 7}, {"name", "Amal"}};
  session.cached_at = 1'700'000'000;
  session.last_seen = 1'700'000'100;
  return session;
}

pos::session::VaultKey cheap_key(std::string_view password, pos::session::Argon2Costs costs) {
  pos::session::VaultKey key;
  // The salt has to be filled before the derivation and kept in the key: the vault header carries
  // it, and another salt would give another key.
  if (!base::crypto::random_bytes(key.salt)) {
    throw std::runtime_error("no random salt");
  }
  auto derived = pos::session::derive_password_key(bytes_of(password), key.salt, costs);
  if (!derived) {
    throw std::runtime_error(derived.error());
  }
  key.password_key = std::move(derived).value();
  key.m_cost = costs.m_cost;
  key.t_cost = costs.t_cost;
  key.p_cost = costs.p_cost;
  return key;
}

pos::session::VaultKey copy_key(const pos::session::VaultKey& key) {
  pos::session::VaultKey copy;
  // The secret buffers are duplicated with an explicit clone, so the copy and the original can be
  // destroyed independently.
  copy.password_key = key.password_key.clone();
  copy.salt = key.salt;
  copy.m_cost = key.m_cost;
  copy.t_cost = key.t_cost;
  copy.p_cost = key.p_cost;
  // Without a hold of its own: a copy to look at must not keep the device
  // key from being forgotten.
  copy.device_bound = key.device_bound;
  copy.device_key = key.device_key.clone();
  return copy;
}

Bytes seal_version1(std::string_view password, std::span<const std::uint8_t> plaintext) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 12> nonce{};
  if (!base::crypto::random_bytes(salt) || !base::crypto::random_bytes(nonce)) {
    throw std::runtime_error("no random bytes");
  }
  auto key =
      pos::session::derive_password_key(bytes_of(password), salt, pos::session::kVersion1Costs);
  if (!key) {
    throw std::runtime_error(key.error());
  }
  auto sealed = base::crypto::aes256gcm_seal(key->span(), nonce, plaintext, {});
  if (!sealed) {
    throw std::runtime_error(sealed.error());
  }
  // Salt fills bytes 4 to 19, nonce 20 to 31, and the sealed bytes start at 32. The costs have no
  // place in this layout, which is why they must be the fixed ones.
  Bytes file = {'T', 'P', 'V', '1'};
  file.insert(file.end(), salt.begin(), salt.end());
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

pos::session::VaultHome home_in(const std::filesystem::path& directory,
                                keychain::DeviceKeyStore& device_keys) {
  // The lambda holds its own copy of the path, so the home can be used after the caller's argument
  // is gone.
  return {[directory]() -> base::Result<std::filesystem::path> { return directory; }, device_keys};
}

std::string unique_service() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running side by side, the counter separates tests
  // within one. In process 42 the second name ends in ".42.1".
  return "test.tavrenhold.vault." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1));
}

TestDeviceKeys::TestDeviceKeys(platform::credentials::CredentialStore& credentials)
    : credentials_(credentials), device_key_{unique_service()}, store_(device_key_, credentials) {}

// The result is dropped on purpose, as a test may end without having created a key.
TestDeviceKeys::~TestDeviceKeys() { (void)credentials_.erase(credential()); }

platform::credentials::CredentialId TestDeviceKeys::credential() const {
  return {device_key_.service, std::string(keychain::kDeviceKeyAccount)};
}

platform::credentials::CredentialStore& secret_service() {
  // Made on the first call and shared afterwards; the language makes this initialization safe
  // between threads.
  static const auto store = platform::credentials::make_secret_service_store();
  return *store;
}

bool SleepyStore::enter() {
  // Runs before the lock is taken, so the hook may itself call set_mode or calls_while_unwell
  // without a deadlock.
  if (on_call) {
    on_call();
  }
  std::unique_lock lock(mutex_);
  if (mode_ != Mode::kWorking) {
    // Counted before the wait, so another thread can watch the count to learn that a call is now
    // asleep.
    ++unwell_calls_;
  }
  // Waiting releases the mutex, which is what lets set_mode in. The mode is looked at again after
  // waking: going from asleep to failing ends the wait too, and the call then returns false.
  woken_.wait(lock, [this] { return mode_ != Mode::kAsleep; });
  return mode_ == Mode::kWorking;
}

base::Result<std::optional<base::SecureBuffer>> SleepyStore::read(
    const platform::credentials::CredentialId& id) {
  if (!enter()) {
    return base::unexpected(std::string("the keychain is gone"));
  }
  // The gate's lock is already released here, so a slow inner call does not hold up set_mode.
  return inner_.read(id);
}

base::Result<void> SleepyStore::write(const platform::credentials::CredentialId& id,
                                      std::span<const std::uint8_t> secret) {
  if (!enter()) {
    return base::unexpected(std::string("the keychain is gone"));
  }
  return inner_.write(id, secret);
}

base::Result<void> SleepyStore::erase(const platform::credentials::CredentialId& id) {
  if (!enter()) {
    return base::unexpected(std::string("the keychain is gone"));
  }
  return inner_.erase(id);
}

void SleepyStore::set_mode(Mode mode) {
  {
    const std::scoped_lock lock(mutex_);
    mode_ = mode;
  }
  // Notified after the lock is gone, so woken calls don't run straight into it. Several calls may
  // be asleep, hence all of them are woken.
  woken_.notify_all();
}

int SleepyStore::calls_while_unwell() const {
  const std::scoped_lock lock(mutex_);
  return unwell_calls_;
}

}  // namespace session_test
