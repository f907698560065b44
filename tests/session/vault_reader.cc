// Opens a session vault in a process of its own, as the program does after a
// restart: vault_reader DIRECTORY SERVICE PASSWORD. Prints what it found,
// never a token.

#include <cstdio>
#include <string>
#include <string_view>

#include "tests/session/support.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vault_reader DIRECTORY SERVICE PASSWORD\n");
    return 2;
  }
  auto credentials = platform::credentials::make_secret_service_store();
  keychain::DeviceKey device_key{argv[2]};
  keychain::CredentialDeviceKeyStore store(device_key, *credentials);
  auto home = session_test::home_in(argv[1], store);
  auto path = pos::session::session_vault_path(home);
  if (!path) {
    return 3;
  }
  auto file = session_test::read_file(*path);
  std::string_view password(argv[3]);
  auto opened = pos::session::open_session_vault(file, session_test::bytes_of(password), store);
  if (!opened) {
    std::printf("failed %s\n", opened.error().c_str());
    return 1;
  }
  std::printf("opened %s %s\n", opened->session.base.c_str(),
              opened->key.device_bound ? "bound" : "password-only");
  return 0;
}
