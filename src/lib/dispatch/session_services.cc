/*
 * Builds the chain behind the session commands, where each member is handed to the next.
 */
#include "src/lib/dispatch/session_services.h"

#include "config/app/app_config.h"
#include "platform/folders/folders.h"

namespace app {

// Members initialize in declaration order, which must stay store, key store, session app.
SessionServices::SessionServices(base::runtime::Runtime& runtime,
                                 const keychain::DeviceKey& device_key)
    : credentials_(platform::credentials::make_secret_service_store()),
      device_keys_(device_key, *credentials_),
      session_app_{runtime,
                   pos::session::VaultHome{
                       [] { return platform::folders::data_dir(config::kIdentifier); },
                       device_keys_}} {}

}  // namespace app
