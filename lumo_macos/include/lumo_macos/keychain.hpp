#pragma once
// Credentials in the user's keychain: one internet-password item per URL, found by class and
// server (the URL text as given); the account holds the user name and the item's data the
// secret bytes. The Security calls run as background tasks at the default priority.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform.hpp"
#include "lumo/support/error.hpp"

namespace lumo_macos {

// The Security work itself, on the calling thread.
lumo::Result<lumo::SavedCredentials> read_keychain_credentials(const std::string& url);
lumo::Result<void> write_keychain_credentials(const std::string& url, const std::string& user_name,
                                              const std::vector<std::uint8_t>& secret);
lumo::Result<void> delete_keychain_credentials(const std::string& url);

// The Platform operations: copy the arguments and spawn the work on the executor.
lumo::Task<lumo::Result<void>> write_credentials(lumo::BackgroundExecutor executor, std::string_view url,
                                                 std::string_view user_name, std::span<const std::uint8_t> secret);
lumo::Task<lumo::Result<lumo::SavedCredentials>> read_credentials(lumo::BackgroundExecutor executor,
                                                                  std::string_view url);
lumo::Task<lumo::Result<void>> delete_credentials(lumo::BackgroundExecutor executor, std::string_view url);

}  // namespace lumo_macos
