/*
 * Gives Resource equality, debug text and a hash across its three kinds, plus an HTTP client that
 * has none to offer. NullHttpClient::send always yields a failed result.
 */
#include "lumo/runtime/asset_cache.hpp"

#include <fmt/format.h>

namespace lumo {

namespace {

// As a coroutine, the failure is delivered through the Future rather than thrown.
task_runtime::Future<Result<HttpResponse>> no_http_client() { co_return fail("No HttpClient available"); }

}  // namespace

task_runtime::Future<Result<HttpResponse>> NullHttpClient::send(HttpRequest) { return no_http_client(); }

bool operator==(const Resource& a, const Resource& b) noexcept {
    // Different kinds are never equal, so the switch only compares payloads of the same kind.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
        case Resource::Kind::Uri:
            return *a.as_uri() == *b.as_uri();
        case Resource::Kind::Path:
            return *a.as_path() == *b.as_path();
        case Resource::Kind::Embedded:
            return *a.as_embedded() == *b.as_embedded();
    }
    // Reached only by a kind outside the enum.
    return false;
}

std::string debug_string(const Resource& resource) {
    switch (resource.kind()) {
        case Resource::Kind::Uri:
            // fmt's {:?} renders the text quoted and escaped.
            return fmt::format("Uri({:?})", resource.as_uri()->text.view());
        case Resource::Kind::Path:
            return fmt::format("Path({:?})", resource.as_path()->string());
        case Resource::Kind::Embedded:
            return fmt::format("Embedded({:?})", resource.as_embedded()->view());
    }
    return {};
}

std::uint64_t asset_source_hash(const Resource& resource) noexcept {
    Hasher hasher;
    // The kind is hashed first, so a Uri and an Embedded with the same text hash differently.
    hasher.write_usize(static_cast<std::size_t>(resource.kind()));
    switch (resource.kind()) {
        case Resource::Kind::Uri:
            hasher.write_str(resource.as_uri()->text.view());
            break;
        case Resource::Kind::Path:
            // Component by component, as paths compare.
            for (const std::filesystem::path& component : *resource.as_path())
                hasher.write_str(component.native());
            break;
        case Resource::Kind::Embedded:
            hasher.write_str(resource.as_embedded()->view());
            break;
    }
    return hasher.finish();
}

}  // namespace lumo
