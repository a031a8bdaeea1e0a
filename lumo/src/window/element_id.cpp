/*
 * Hashes element ids and lists of them. Each ElementId writes its variant index and then its
 * payload, so ids of different kinds with like payloads hash apart. GlobalElementId keeps the id
 * list and its hash, computed once at construction, in one shared record. Equality checks record
 * identity first, then the hash, then the ids. a11y_node_id feeds the same ids to a SipHasher13
 * with a fixed key of (0, 0), so equal id lists give the same node id on every call.
 */
#include "lumo/window/element_id.hpp"

#include <algorithm>

#include "lumo/support/siphash.hpp"

namespace lumo {

namespace {

template <class H>
void hash_bytes(H& hasher, std::span<const std::uint8_t> bytes) {
    hasher.write_bytes(std::as_bytes(bytes));
}

template <class H>
struct PayloadFeed {
    H& hasher;

    void operator()(EntityId entity) const { hasher.write_u64(entity.as_u64()); }
    void operator()(std::uint64_t value) const { hasher.write_u64(value); }
    void operator()(const SharedText& text) const { hasher.write_str(text.view()); }
    void operator()(const ElementId::Uuid& bytes) const { hash_bytes(hasher, bytes); }
    void operator()(FocusId focus) const { hasher.write_u64(focus.as_u64()); }
    void operator()(const NamedInteger& named) const {
        hasher.write_str(named.name.view());
        hasher.write_u64(named.value);
    }
    void operator()(const SharedPath& shared) const {
        // Component by component, so that paths equal by components hash alike.
        std::uint64_t count = 0;
        if (shared.path)
            for (const std::filesystem::path& component : *shared.path) {
                hasher.write_str(component.native());
                ++count;
            }
        // The count goes after the components; a null path and an empty path both write only 0 and
        // hash alike.
        hasher.write_u64(count);
    }
    void operator()(const CodeLocation& location) const {
        hasher.write_str(location.file.view());
        hasher.write_u32(location.line);
        hasher.write_u32(location.column);
    }
    void operator()(const NamedChild& child) const {
        // Without a parent only the name is written, so a parentless child hashes as its name
        // alone.
        if (child.parent)
            child.parent->hash_into(hasher);
        hasher.write_str(child.name.view());
    }
    void operator()(const ElementId::OpaqueId& bytes) const {
        // The length prefix keeps adjacent byte strings from running together in the hash.
        hasher.write_u64(bytes.size());
        hash_bytes(hasher, bytes);
    }
};

}  // namespace

template <class H>
void ElementId::hash_into(H& hasher) const {
    // The index comes first, so a plain 7 and a FocusId whose as_u64 is 7 write different streams.
    hasher.write_u64(value_.index());
    std::visit(PayloadFeed<H>{hasher}, value_);
}

// These explicit instantiations are the only hashers this file provides hash_into for.
template void ElementId::hash_into<Hasher>(Hasher&) const;
template void ElementId::hash_into<SipHasher13>(SipHasher13&) const;

GlobalElementId::GlobalElementId(std::span<const ElementId> ids) {
    auto record = std::make_shared<Record>();
    record->ids.assign(ids.begin(), ids.end());
    Hasher hasher;
    hasher.write_usize(ids.size());
    for (const ElementId& id : ids)
        id.hash_into(hasher);
    record->hash = hasher.finish();
    record_ = std::move(record);
}

void GlobalElementId::hash_into(Hasher& hasher) const {
    hasher.write_usize(record_->ids.size());
    for (const ElementId& id : record_->ids)
        id.hash_into(hasher);
}

std::uint64_t GlobalElementId::a11y_node_id() const {
    SipHasher13 hasher(0, 0);
    hasher.write_u64(record_->ids.size());
    for (const ElementId& id : record_->ids)
        id.hash_into(hasher);
    return hasher.finish();
}

bool operator==(const GlobalElementId& a, const GlobalElementId& b) {
    if (a.record_ == b.record_)
        return true;
    // The hash comparison rejects most unequal ids cheaply; equal hashes can still collide, so the
    // ids are compared too.
    return a.record_->hash == b.record_->hash && std::ranges::equal(a.record_->ids, b.record_->ids);
}

}  // namespace lumo
