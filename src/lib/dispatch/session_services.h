#pragma once
// What the POS session commands need for the life of the process: the
// credential store behind the device key, and the vault's home.

#include <memory>

#include "base/runtime/runtime.h"
#include "platform/credentials/credential_store.h"
#include "plugins/devicekey/device_key.h"
#include "pos/native/session/session_state.h"

namespace app {

class SessionServices {
 public:
  SessionServices(base::runtime::Runtime& runtime, const keychain::DeviceKey& device_key);

  [[nodiscard]] pos::session::SessionApp& session_app() { return session_app_; }

 private:
  std::unique_ptr<platform::credentials::CredentialStore> credentials_;
  keychain::CredentialDeviceKeyStore device_keys_;
  pos::session::SessionApp session_app_;
};

}  // namespace app
