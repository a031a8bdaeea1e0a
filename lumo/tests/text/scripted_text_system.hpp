/*
 * Wraps a FakeTextSystem and forwards every platform call to it, replacing three answers once a
 * test scripts them: font metrics, glyph x positions in shaped lines, and raster-bounds failures.
 * The script and fail methods write the scripted values, and the matching overrides read them, all
 * under one mutex, so a test may script from a thread other than the one the text system queries
 * on. The call counters are the fake's own, and the overrides still ask the fake before replacing
 * its answer, so each call counts even when the scripted value wins.
 */
#pragma once
// A platform text system that answers like the test platform's FakeTextSystem, except where a
// test scripts the answer: the font metrics, the glyph x positions of the next layouts, or a
// raster-bounds failure. A line shaped into a layout keeps that layout's storage.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumo/text/platform_text_system.hpp"
#include "lumo_test/fake_text_system.hpp"

namespace lumo_test {

class ScriptedTextSystem final : public lumo::PlatformTextSystem {
public:
    // These are the only families the fake knows; fallback tests pass a shorter list so that
    // chosen families are missing.
    explicit ScriptedTextSystem(std::vector<std::string> families = {".SystemUIFont", ".IvkMono", ".IvkSans",
                                                                     "Helvetica"})
        : fake_(std::move(families)) {}

    // Takes a value, not an optional, so once set every later font_metrics answer is these metrics
    // for any font id.
    void script_metrics(lumo::FontMetrics metrics) {
        std::lock_guard lock(mutex_);
        metrics_ = metrics;
    }
    // The glyphs of every later layout get these x positions, in order.
    void script_glyph_xs(std::vector<float> xs) {
        std::lock_guard lock(mutex_);
        glyph_xs_ = std::move(xs);
    }
    // A message makes every later glyph_raster_bounds fail with it; nullopt brings back the fake's
    // answer.
    void fail_raster_bounds(std::optional<std::string> message) {
        std::lock_guard lock(mutex_);
        raster_failure_ = std::move(message);
    }

    int font_id_calls() const noexcept { return fake_.font_id_calls(); }
    int font_metrics_calls() const noexcept { return fake_.font_metrics_calls(); }
    int raster_bounds_calls() const noexcept { return fake_.raster_bounds_calls(); }
    int layout_line_calls() const noexcept { return fake_.layout_line_calls(); }

    lumo::Result<void> add_fonts(std::vector<lumo::FontData> fonts) override {
        return fake_.add_fonts(std::move(fonts));
    }
    std::vector<std::string> all_font_names() override { return fake_.all_font_names(); }
    lumo::Result<lumo::FontId> font_id(const lumo::Font& font) override { return fake_.font_id(font); }
    lumo::FontMetrics font_metrics(lumo::FontId font_id) override {
        // The fake is asked before the lock is taken, so font_metrics_calls rises even when
        // scripted metrics replace its answer.
        lumo::FontMetrics metrics = fake_.font_metrics(font_id);
        std::lock_guard lock(mutex_);
        return metrics_ ? *metrics_ : metrics;
    }
    lumo::Result<lumo::Bounds<float>> typographic_bounds(lumo::FontId font_id, lumo::GlyphId glyph_id) override {
        return fake_.typographic_bounds(font_id, glyph_id);
    }
    lumo::Result<lumo::Size<float>> advance(lumo::FontId font_id, lumo::GlyphId glyph_id) override {
        return fake_.advance(font_id, glyph_id);
    }
    std::optional<lumo::GlyphId> glyph_for_char(lumo::FontId font_id, char32_t character) override {
        return fake_.glyph_for_char(font_id, character);
    }
    lumo::Result<lumo::Bounds<lumo::DevicePixels>> glyph_raster_bounds(const lumo::RenderGlyphParams& params) override {
        // Asking the fake first means a scripted failure still counts in raster_bounds_calls,
        // which the raster cache test relies on.
        auto bounds = fake_.glyph_raster_bounds(params);
        std::lock_guard lock(mutex_);
        if (raster_failure_)
            return lumo::fail(*raster_failure_);
        return bounds;
    }
    lumo::Result<lumo::GlyphRaster> rasterize_glyph(const lumo::RenderGlyphParams& params,
                                                    lumo::Bounds<lumo::DevicePixels> raster_bounds) override {
        return fake_.rasterize_glyph(params, raster_bounds);
    }
    lumo::LineLayout layout_line(std::string_view text, lumo::Pixels font_size,
                                 std::span<const lumo::FontRun> runs) override {
        lumo::LineLayout layout = fake_.layout_line(text, font_size, runs);
        std::lock_guard lock(mutex_);
        // The index is local, so each layout starts again at the first scripted x; glyphs beyond
        // the list keep the fake's positions, extra xs are ignored, and the layout width is left
        // as the fake computed it.
        std::size_t next = 0;
        for (auto& run : layout.runs)
            for (auto& glyph : run.glyphs)
                if (next < glyph_xs_.size())
                    glyph.position.x = lumo::px(glyph_xs_[next++]);
        return layout;
    }
    // Refills the layout in place, keeping its storage, as a platform that reuses it does.
    void layout_line_into(std::string_view text, lumo::Pixels font_size, std::span<const lumo::FontRun> runs,
                          lumo::LineLayout& layout) override {
        // Shapes into a temporary, then copies into the caller's layout: resize keeps the existing
        // run vectors and assign reuses each glyph vector's capacity when it is large enough, so
        // the caller's storage survives.
        lumo::LineLayout shaped = layout_line(text, font_size, runs);
        layout.runs.resize(shaped.runs.size());
        for (std::size_t r = 0; r < shaped.runs.size(); ++r) {
            layout.runs[r].font_id = shaped.runs[r].font_id;
            layout.runs[r].glyphs.assign(shaped.runs[r].glyphs.begin(), shaped.runs[r].glyphs.end());
        }
        layout.font_size = shaped.font_size;
        layout.width = shaped.width;
        layout.ascent = shaped.ascent;
        layout.descent = shaped.descent;
        layout.len = shaped.len;
    }
    lumo::TextRenderingMode recommended_rendering_mode(lumo::FontId font_id, lumo::Pixels font_size) override {
        return fake_.recommended_rendering_mode(font_id, font_size);
    }
    std::uint8_t glyph_dilation_for_color(lumo::Hsla color) override { return fake_.glyph_dilation_for_color(color); }

private:
    // The mutex guards only the three scripted members below; fake_ is called outside it.
    FakeTextSystem fake_;
    std::mutex mutex_;
    std::optional<lumo::FontMetrics> metrics_;
    std::vector<float> glyph_xs_;
    std::optional<std::string> raster_failure_;
};

}  // namespace lumo_test
