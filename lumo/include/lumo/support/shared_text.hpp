#pragma once
// SharedText: an immutable text, either static or held in one counted block. Copies share
// the block, so ids, titles, action names and key contexts are cheap to clone.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace lumo {

class SharedText {
public:
    constexpr SharedText() noexcept = default;

    // A character array is taken for a string literal and kept as it is, without a copy: do
    // not pass a local buffer (wrap it in a std::string_view, which copies).
    template <std::size_t N>
    constexpr SharedText(const char (&literal)[N]) noexcept : data_(literal), size_(N - 1) {}

    // Text that lives for the whole program (a literal seen through a string_view).
    static constexpr SharedText from_static(std::string_view text) noexcept {
        return SharedText(text.data(), text.size(), nullptr);
    }

    // Copies the text into a new counted block.
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const SharedText& other) noexcept;
    SharedText(SharedText&& other) noexcept;
    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    constexpr ~SharedText() {
        if (block_ != nullptr)
            release();
    }

    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool is_static() const noexcept { return block_ == nullptr; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept { return a.view() <=> b; }
    // Literals compare without building a SharedText first.
    template <std::size_t N>
    friend bool operator==(const SharedText& a, const char (&b)[N]) noexcept {
        return a.view() == std::string_view(b, N - 1);
    }
    template <std::size_t N>
    friend std::strong_ordering operator<=>(const SharedText& a, const char (&b)[N]) noexcept {
        return a.view() <=> std::string_view(b, N - 1);
    }

private:
    struct Block;
    constexpr SharedText(const char* data, std::size_t size, Block* block) noexcept
        : data_(data), size_(size), block_(block) {}
    void release() noexcept;

    const char* data_ = "";
    std::size_t size_ = 0;
    Block* block_ = nullptr;
};

}  // namespace lumo

template <>
struct std::hash<lumo::SharedText> {
    std::size_t operator()(const lumo::SharedText& text) const noexcept {
        return std::hash<std::string_view>{}(text.view());
    }
};

template <>
struct fmt::formatter<lumo::SharedText> : fmt::formatter<fmt::string_view> {
    auto format(const lumo::SharedText& text, fmt::format_context& ctx) const -> fmt::format_context::iterator;
};
