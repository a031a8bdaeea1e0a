// The record reader in both forms (the checked record and the raw reader) for each record type;
// the first byte picks the type. A record read back must write and read to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "distrib/record.hpp"
#include "distrib/records.hpp"

namespace {

template <class T>
void read_both(std::string_view json) {
    (void)distrib::read_record<T>(json);
    auto raw = distrib::record::read<T>(json);
    if (!raw)
        return;
    auto again = distrib::record::read<T>(distrib::record::write(*raw));
    if (!again || distrib::record::write(*again) != distrib::record::write(*raw))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view json(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            read_both<distrib::Live>(json);
            break;
        case 1:
            read_both<distrib::Manifest>(json);
            break;
        case 2:
            read_both<distrib::ManifestFile>(json);
            break;
        case 3:
            read_both<distrib::Changelog>(json);
            break;
        case 4:
            read_both<distrib::Version>(json);
            break;
        default:
            read_both<distrib::Section>(json);
            break;
    }
    return 0;
}
