#pragma once
// For tests: where the keychain keeps its file, and the answers a real keychain can give that a
// test cannot provoke (a cancelled prompt, a failing disk, an odd result). Product code never
// includes this.

#include <Security/Security.h>

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace macos_services::testing {

// The folder of the per-user keychain files (default: ~/Library/Keychains).
void set_keychain_folder(const std::filesystem::path& folder);
// The current user's keychain file.
std::filesystem::path keychain_file();

enum class KeychainCall { CopyMatching, Add, Update, Delete };

// The next call of that function returns the status without touching the store; for
// CopyMatching, result (retained here, may be NULL) is what it hands back.
void inject_keychain_status(KeychainCall call, OSStatus status, CFTypeRef result = nullptr);

// How long a call waits for a lock another process holds before it answers
// errSecInteractionNotAllowed (5 s until reset_keychain).
void set_keychain_lock_wait(std::chrono::milliseconds wait);

// While set, a save writes and flushes the new file and then stops, as a process killed before
// the rename would: the call reports errSecIO and the old file stays.
void stop_keychain_before_rename(bool stop);

// Drops pending injections, the stop, the lock wait and the items kept from the last read.
void reset_keychain();

// How many times this process has read the store's bytes (an unchanged store is not read again).
std::size_t keychain_store_reads();

}  // namespace macos_services::testing
