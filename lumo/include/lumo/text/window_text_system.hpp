#pragma once
// The text system as one window sees it: the application's TextSystem plus the window's
// LineLayoutCache. shape_text turns a styled text into one WrappedLine per hard line, with the
// colour and decoration runs that painting needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/text/line_layout_cache.hpp"
#include "lumo/text/line_wrapper.hpp"
#include "lumo/text/text_system.hpp"

namespace lumo {

// A span of one hard line painted alike.
struct DecorationRun {
    std::uint32_t len = 0;
    Hsla color{};
    std::optional<Hsla> background_color;
    std::optional<UnderlineStyle> underline;
    std::optional<StrikethroughStyle> strikethrough;
    friend bool operator==(const DecorationRun&, const DecorationRun&) = default;
};

// One hard line, ready to paint. A line is nearly always painted alike from end to end, so its
// one run is held inline; more spill to the block pool.
struct WrappedLine {
    SmallVec<DecorationRun, 1> decoration_runs;  // covering the line in order
    SharedText text;                             // without its newline
    std::shared_ptr<const WrappedLineLayout> layout;
};

class WindowTextSystem {
public:
    explicit WindowTextSystem(std::shared_ptr<TextSystem> text_system);

    WindowTextSystem(const WindowTextSystem&) = delete;
    WindowTextSystem& operator=(const WindowTextSystem&) = delete;

    const std::shared_ptr<TextSystem>& text_system() const noexcept { return text_system_; }
    LineLayoutCache& line_layout_cache() noexcept { return line_layout_cache_; }

    // One WrappedLine per hard line of the text (split at U+000A; a text ending in a newline
    // has a last, empty line). The runs should cover the text; runs of length 0 are ignored.
    // With a line clamp, each hard line is wrapped to at most the clamp minus the wrap
    // boundaries of the lines before it. Always succeeds.
    Result<SmallVec<WrappedLine, 1>> shape_text(const SharedText& text, Pixels font_size, std::span<const TextRun> runs,
                                                std::optional<Pixels> wrap_width,
                                                std::optional<std::size_t> line_clamp);

    // The window's line cache, for the window's frame cycle and the line painters.
    LineLayoutIndex layout_index() { return line_layout_cache_.layout_index(); }
    template <LineText Text>
    std::shared_ptr<const LineLayout> layout_line(const Text& text, Pixels font_size, std::span<const FontRun> runs,
                                                  std::optional<Pixels> force_width = std::nullopt) {
        return line_layout_cache_.layout_line(text, font_size, runs, force_width);
    }
    void reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end) {
        line_layout_cache_.reuse_layouts(start, end);
    }
    void finish_frame() { line_layout_cache_.finish_frame(); }

private:
    LineLayoutCache line_layout_cache_;
    std::shared_ptr<TextSystem> text_system_;
};

}  // namespace lumo
