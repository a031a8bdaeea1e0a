#include "lumo/text/window_text_system.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "lumo/support/log.hpp"

namespace lumo {

namespace {

// The caller's runs, those of length 0 skipped, each with what is left of it.
class RunCursor {
public:
    explicit RunCursor(std::span<const TextRun> runs) : runs_(runs) { settle(); }

    const TextRun* current() const noexcept { return next_ < runs_.size() ? &runs_[next_] : nullptr; }
    std::size_t remaining() const noexcept { return remaining_; }

    // Takes bytes (no more than remain) from the current run, moving past it when it is used up.
    void take(std::size_t bytes) noexcept {
        remaining_ -= bytes;
        if (remaining_ == 0) {
            ++next_;
            settle();
        }
    }

private:
    void settle() noexcept {
        while (next_ < runs_.size() && runs_[next_].len == 0)
            ++next_;
        remaining_ = next_ < runs_.size() ? runs_[next_].len : 0;
    }

    std::span<const TextRun> runs_;
    std::size_t next_ = 0;
    std::size_t remaining_ = 0;
};

bool paints_alike(const DecorationRun& decoration, const TextRun& run) noexcept {
    return decoration.color == run.color && decoration.underline == run.underline &&
           decoration.strikethrough == run.strikethrough && decoration.background_color == run.background_color;
}

}  // namespace

WindowTextSystem::WindowTextSystem(std::shared_ptr<TextSystem> text_system)
    : line_layout_cache_(text_system->platform_text_system()), text_system_(std::move(text_system)) {}

Result<SmallVec<WrappedLine, 1>> WindowTextSystem::shape_text(const SharedText& text, Pixels font_size,
                                                              std::span<const TextRun> runs,
                                                              std::optional<Pixels> wrap_width,
                                                              std::optional<std::size_t> line_clamp) {
    // 1. A recycled font-run list.
    std::vector<FontRun> font_runs = text_system_->take_font_runs();
    // 2. The runs, looked ahead through a cursor.
    RunCursor run_cursor(runs);
    SmallVec<WrappedLine, 1> lines;
    std::size_t wrap_boundary_count = 0;

    auto shape_line = [&](const SharedText& line_text) {
        // 4.1
        font_runs.clear();
        SmallVec<DecorationRun, 1> decoration_runs;

        // 4.2 Cover the line's bytes with decoration and font runs.
        std::size_t covered = 0;
        while (covered < line_text.size()) {
            const TextRun* run = run_cursor.current();
            if (run == nullptr) {
                log::warn(log::TEXT_SYSTEM, "`TextRun`s do not cover the entire to be shaped text");
                break;
            }
            std::size_t piece = std::min(run_cursor.remaining(), line_text.size() - covered);

            bool extended = !decoration_runs.empty() && paints_alike(decoration_runs.back(), *run);
            if (extended)
                decoration_runs.back().len += static_cast<std::uint32_t>(piece);
            else
                decoration_runs.push_back(DecorationRun{static_cast<std::uint32_t>(piece), run->color,
                                                        run->background_color, run->underline, run->strikethrough});

            // A change of decoration always starts a new font run, even in the same font.
            FontId font_id = text_system_->resolve_font(run->font);
            if (extended && !font_runs.empty() && font_runs.back().font_id == font_id)
                font_runs.back().len += piece;
            else
                font_runs.push_back(FontRun{piece, font_id});

            run_cursor.take(piece);
            covered += piece;
        }

        // 4.3 What the clamp leaves for this line.
        std::optional<std::size_t> line_limit;
        if (line_clamp)
            line_limit = *line_clamp > wrap_boundary_count ? *line_clamp - wrap_boundary_count : 0;

        // 4.4 - 4.5
        auto layout = line_layout_cache_.layout_wrapped_line(line_text, font_size, font_runs, wrap_width, line_limit);
        wrap_boundary_count += layout->wrap_boundaries.size();
        lines.push_back(WrappedLine{std::move(decoration_runs), line_text, std::move(layout)});

        // 4.6 The newline's byte comes out of the current run (after the last line too).
        if (run_cursor.current() != nullptr)
            run_cursor.take(1);
    };

    // 3. A text without a newline is one line sharing the caller's text.
    std::string_view whole = text.view();
    if (whole.find('\n') == std::string_view::npos) {
        shape_line(text);
    } else {
        std::size_t start = 0;
        while (true) {
            std::size_t newline = whole.find('\n', start);
            std::size_t end = newline == std::string_view::npos ? whole.size() : newline;
            shape_line(SharedText(whole.substr(start, end - start)));
            if (newline == std::string_view::npos)
                break;
            start = newline + 1;
        }
    }

    // The font-run buffer goes back to the pool for the next call.
    text_system_->return_font_runs(std::move(font_runs));
    return lines;
}

}  // namespace lumo
