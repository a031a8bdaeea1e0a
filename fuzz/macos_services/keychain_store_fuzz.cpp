// The keychain's store file: any bytes at the store (cut, foreign, items whose text is not
// UTF-8, lengths past the end) are read without a crash, and they never block the keychain:
// after a read, a write and a read of it back succeed.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "macos_services/testing/keychain.hpp"

namespace {

CFStringRef text(const char* value) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(value),
                                   static_cast<CFIndex>(std::char_traits<char>::length(value)), kCFStringEncodingUTF8,
                                   false);
}

CFMutableDictionaryRef query_for(const char* server) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 4, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kSecClass, kSecClassInternetPassword);
    CFStringRef s = text(server);
    CFDictionarySetValue(d, kSecAttrServer, s);
    CFRelease(s);
    return d;
}

OSStatus read(const char* server) {
    CFMutableDictionaryRef query = query_for(server);
    CFDictionarySetValue(query, kSecReturnAttributes, kCFBooleanTrue);
    CFDictionarySetValue(query, kSecReturnData, kCFBooleanTrue);
    CFTypeRef result = nullptr;
    OSStatus status = SecItemCopyMatching(query, &result);
    if (result)
        CFRelease(result);
    CFRelease(query);
    return status;
}

// The account and the secret: an update names only these, an add the whole record.
void set_item(CFMutableDictionaryRef d) {
    CFStringRef account = text("ada");
    CFDictionarySetValue(d, kSecAttrAccount, account);
    CFRelease(account);
    const std::uint8_t secret[] = {1, 2, 3};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, secret, sizeof secret);
    CFDictionarySetValue(d, kSecValueData, data);
    CFRelease(data);
}

OSStatus write(const char* server) {
    CFMutableDictionaryRef attributes = query_for(server);
    set_item(attributes);
    OSStatus status = SecItemAdd(attributes, nullptr);
    if (status == errSecDuplicateItem) {
        CFMutableDictionaryRef query = query_for(server);
        CFMutableDictionaryRef changes = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        set_item(changes);
        status = SecItemUpdate(query, changes);
        CFRelease(changes);
        CFRelease(query);
    }
    CFRelease(attributes);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "keychain-store-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            __builtin_trap();
        std::filesystem::path keychains = std::filesystem::path(pattern) / "Keychains";
        std::filesystem::create_directories(keychains);
        // Only this user's: a folder others may write is refused whatever the umask made it.
        std::filesystem::permissions(keychains, std::filesystem::perms::owner_all);
        macos_services::testing::set_keychain_folder(keychains);
        return keychains;
    }();
    const std::filesystem::path store = macos_services::testing::keychain_file();
    std::filesystem::remove(store.string() + ".damaged");
    {
        std::ofstream out(store, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::filesystem::permissions(store, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    OSStatus first = read("https://a.example/");
    if (first != errSecSuccess && first != errSecItemNotFound)
        __builtin_trap();
    if (write("https://fuzz.example/") != errSecSuccess || read("https://fuzz.example/") != errSecSuccess)
        __builtin_trap();
    (void)folder;
    return 0;
}
