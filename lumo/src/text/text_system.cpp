/*
 * Caches font resolution, metrics and glyph raster bounds over a platform text system, and pools
 * line wrappers and font-run vectors. Each cache and pool has its own mutex, and cache lookups
 * take a shared lock before any exclusive write. resolve_font goes through font_id and then a
 * fixed fallback stack. A LineWrapperHandle lends a pooled wrapper that points back at the system
 * while it is borrowed, and hands it to return_wrapper when the handle gives it up. Keys holding
 * NaN are never cached or pooled.
 */
#include "lumo/text/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lumo/support/fatal.hpp"
#include "lumo/support/utf8.hpp"

namespace lumo {

namespace {

// NaN equals nothing, so a key holding one could be stored but never found again.
bool is_cacheable(const Font& font) noexcept { return !std::isnan(font.weight); }
bool is_cacheable(const RenderGlyphParams& params) noexcept {
    return !std::isnan(params.font_size.value) && !std::isnan(params.scale_factor);
}
bool is_cacheable(Pixels font_size) noexcept { return !std::isnan(font_size.value); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// LineWrapperHandle

LineWrapperHandle& LineWrapperHandle::operator=(LineWrapperHandle&& other) noexcept {
    if (this != &other) {
        // The wrapper held before the assignment goes back to its pool first, so it is not lost.
        give_back();
        // Emptying the source stops its destructor from returning the same wrapper a second time.
        wrapper_ = std::exchange(other.wrapper_, std::nullopt);
        text_system_ = std::move(other.text_system_);
    }
    return *this;
}

LineWrapperHandle::LineWrapperHandle(LineWrapperHandle&& other) noexcept
    : wrapper_(std::exchange(other.wrapper_, std::nullopt)), text_system_(std::move(other.text_system_)) {}

LineWrapperHandle::~LineWrapperHandle() { give_back(); }

void LineWrapperHandle::give_back() noexcept {
    if (wrapper_ && text_system_)
        text_system_->return_wrapper(std::move(*wrapper_));
    wrapper_.reset();
}

// ---------------------------------------------------------------------------------------------
// TextSystem

std::shared_ptr<TextSystem> TextSystem::create(std::shared_ptr<PlatformTextSystem> platform_text_system) {
    // The system always lives in a shared pointer, which shared_from_this in line_wrapper
    // requires.
    return std::make_shared<TextSystem>(Private{}, std::move(platform_text_system));
}

TextSystem::TextSystem(Private, std::shared_ptr<PlatformTextSystem> platform_text_system)
    : platform_text_system_(std::move(platform_text_system)) {
    // Fallbacks are tried in FALLBACK_FAMILIES order, each at weight 400 in normal style with
    // default features.
    for (std::string_view family : FALLBACK_FAMILIES)
        fallback_font_stack_.push_back(
            Font{SharedText::from_static(family), FontFeatures(), std::nullopt, 400.0f, FontStyle::Normal});
}

Result<void> TextSystem::add_fonts(std::vector<FontData> fonts) {
    return platform_text_system_->add_fonts(std::move(fonts));
}

std::vector<std::string> TextSystem::all_font_names() {
    std::vector<std::string> names = platform_text_system_->all_font_names();
    std::sort(names.begin(), names.end());
    // Sorting places equal names together, so unique leaves one of each.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Result<FontId> TextSystem::font_id(const Font& font) {
    {
        std::shared_lock lock(font_ids_mutex_);
        if (auto found = font_ids_by_font_.find(font); found != font_ids_by_font_.end()) {
            if (const FontId* id = std::get_if<FontId>(&found->second))
                return *id;
            // A cached failure is rebuilt from its stored message, so callers see the same error
            // every time.
            return fail(std::string(std::get<std::string>(found->second)));
        }
    }

    // The platform is asked with no lock held; two threads resolving the same new font may
    // both ask it, and the later store wins.
    Result<FontId> outcome = platform_text_system_->font_id(font);
    // A font with a NaN weight is resolved afresh on every call.
    if (is_cacheable(font)) {
        FontIdOutcome stored =
            outcome ? FontIdOutcome(*outcome) : FontIdOutcome(std::string(outcome.error().message()));
        std::unique_lock lock(font_ids_mutex_);
        font_ids_by_font_.insert_or_assign(font, std::move(stored));
    }
    return outcome;
}

FontId TextSystem::resolve_font(const Font& font) {
    // A font already known to be missing goes to the fallbacks without its error being built
    // again: text in such a font is resolved every frame.
    auto known_missing = [&](const Font& f) {
        std::shared_lock lock(font_ids_mutex_);
        auto found = font_ids_by_font_.find(f);
        return found != font_ids_by_font_.end() && std::holds_alternative<std::string>(found->second);
    };
    if (!known_missing(font))
        if (auto id = font_id(font))
            return *id;
    // Fallbacks already known to be missing are skipped. If none resolves, the process stops with
    // a message naming the font and every fallback family.
    for (const Font& fallback : fallback_font_stack_) {
        if (known_missing(fallback))
            continue;
        if (auto id = font_id(fallback))
            return *id;
    }
    std::string families;
    for (const Font& fallback : fallback_font_stack_) {
        if (!families.empty())
            families += ", ";
        families += fallback.family.view();
    }
    fatal(fmt::format("failed to resolve font '{}' or any of the fallbacks: {}", font.family, families));
}

std::optional<Font> TextSystem::get_font_for_id(FontId id) {
    std::shared_lock lock(font_ids_mutex_);
    // Reverse lookup by scanning every entry, skipping failures. If several fonts resolved to the
    // same id, the first one met in map order is returned.
    for (const auto& [font, outcome] : font_ids_by_font_) {
        if (const FontId* resolved = std::get_if<FontId>(&outcome); resolved != nullptr && *resolved == id)
            return font;
    }
    return std::nullopt;
}

FontMetrics TextSystem::font_metrics(FontId font_id) {
    {
        std::shared_lock lock(font_metrics_mutex_);
        if (auto found = font_metrics_.find(font_id); found != font_metrics_.end())
            return found->second;
    }
    // Asked while holding the exclusive lock, so the platform sees each font once.
    std::unique_lock lock(font_metrics_mutex_);
    // Checked again, since another thread may have stored the metrics between releasing the shared
    // lock and taking this one.
    if (auto found = font_metrics_.find(font_id); found != font_metrics_.end())
        return found->second;
    FontMetrics metrics = platform_text_system_->font_metrics(font_id);
    font_metrics_.emplace(font_id, metrics);
    return metrics;
}

Bounds<Pixels> TextSystem::bounding_box(FontId font_id, Pixels font_size) {
    FontMetrics metrics = font_metrics(font_id);
    auto units_per_em = static_cast<float>(metrics.units_per_em);
    // Font units become pixels through the em size: with 1000 units per em at 16 px, a 500-unit
    // width is 8 px.
    auto scale = [&](float units) { return Pixels(units / units_per_em * font_size.value); };
    const Bounds<float>& box = metrics.bounding_box;
    return {{scale(box.origin.x), scale(box.origin.y)}, {scale(box.size.width), scale(box.size.height)}};
}

Result<Bounds<DevicePixels>> TextSystem::raster_bounds(const RenderGlyphParams& params) {
    // Params with NaN could never be found again, so they go straight to the platform.
    if (!is_cacheable(params))
        return platform_text_system_->glyph_raster_bounds(params);
    {
        std::shared_lock lock(raster_bounds_mutex_);
        if (auto found = raster_bounds_.find(params); found != raster_bounds_.end())
            return found->second;
    }
    std::unique_lock lock(raster_bounds_mutex_);
    if (auto found = raster_bounds_.find(params); found != raster_bounds_.end())
        return found->second;
    Result<Bounds<DevicePixels>> bounds = platform_text_system_->glyph_raster_bounds(params);
    // Only successes are stored, so a failure is asked of the platform again next time.
    if (bounds)
        raster_bounds_.emplace(params, *bounds);
    return bounds;
}

Pixels TextSystem::layout_width(FontId font_id, char32_t character, Pixels font_size) {
    char encoded[4];
    std::size_t length = utf8::encode(character, encoded);
    // One run spans exactly the encoded bytes, so the layout width is that of this character
    // alone.
    FontRun run{length, font_id};
    LineLayout layout = platform_text_system_->layout_line(std::string_view(encoded, length), font_size,
                                                           std::span<const FontRun>(&run, 1));
    return layout.width;
}

LineWrapperHandle TextSystem::line_wrapper(Font font, Pixels font_size) {
    std::unique_lock lock(wrapper_pool_mutex_);
    FontId id = resolve_font(font);
    std::optional<LineWrapper> wrapper;
    if (is_cacheable(font_size)) {
        // Idle wrappers are pooled by resolved id and size, so cached character widths are reused
        // only with the same font and size.
        std::vector<LineWrapper>& idle = wrapper_pool_[FontIdWithSize{id, font_size}];
        if (!idle.empty()) {
            wrapper.emplace(std::move(idle.back()));
            idle.pop_back();
        }
    }
    if (!wrapper)
        wrapper.emplace(id, font_size, nullptr);
    // A borrowed wrapper needs the system to measure characters; return_wrapper clears this
    // reference again.
    wrapper->text_system = shared_from_this();
    lock.unlock();
    return LineWrapperHandle(std::move(*wrapper), shared_from_this());
}

void TextSystem::return_wrapper(LineWrapper wrapper) noexcept {
    // An idle wrapper holds no handle to the text system: the pool lives inside it, and the
    // cycle would keep both alive forever.
    wrapper.text_system.reset();
    // A wrapper with a NaN size is dropped; line_wrapper never looks such a size up in the pool.
    if (!is_cacheable(wrapper.font_size))
        return;
    std::lock_guard lock(wrapper_pool_mutex_);
    wrapper_pool_[FontIdWithSize{wrapper.font_id, wrapper.font_size}].push_back(std::move(wrapper));
}

std::vector<FontRun> TextSystem::take_font_runs() {
    std::lock_guard lock(font_runs_pool_mutex_);
    // With nothing pooled this gives a new empty vector; otherwise it gives the most recently
    // returned one, as it was handed back.
    if (font_runs_pool_.empty())
        return {};
    std::vector<FontRun> runs = std::move(font_runs_pool_.back());
    font_runs_pool_.pop_back();
    return runs;
}

void TextSystem::return_font_runs(std::vector<FontRun> runs) {
    std::lock_guard lock(font_runs_pool_mutex_);
    // The vector is stored as given, and its contents are not cleared here.
    font_runs_pool_.push_back(std::move(runs));
}

}  // namespace lumo
