// SvgRenderer over librsvg and cairo. Sections: raster size; un-premultiplication; fonts;
// rendering; character helpers.

#include "lumo/runtime/svg_renderer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <librsvg/rsvg.h>
#include <unicode/uchar.h>

#include "base/expected.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/support/float.hpp"
#include "lumo/support/log.hpp"

namespace lumo {

namespace {
constexpr std::string_view SVG_RENDERER = "lumo::svg_renderer";
}

// ---- Raster size ----

RasterSize clamp_raster_size(float width, float height, float scale) {
    float w = width * scale;
    float h = height * scale;
    if (w > SVG_MAX_SIZE)
        log::warn(SVG_RENDERER, "Attempted to render pixmap where width ({}) > MAX_SIZE ({})", w, SVG_MAX_SIZE);
    if (h > SVG_MAX_SIZE)
        log::warn(SVG_RENDERER, "Attempted to render pixmap where height ({}) > MAX_SIZE ({})", h, SVG_MAX_SIZE);
    float factor = std::fmin(std::fmin(SVG_MAX_SIZE / w, SVG_MAX_SIZE / h), 1.0f);
    return RasterSize{w * factor, h * factor};
}

// ---- Un-premultiplication ----

void unpremultiply_in_place(std::span<std::uint8_t> bgra) {
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const std::uint8_t a = bgra[i + 3];
        if (a == 0)
            continue;
        const float alpha = static_cast<float>(a) / 255.0f;
        for (std::size_t c = 0; c < 3; ++c) {
            float value = static_cast<float>(bgra[i + c]) / alpha;
            bgra[i + c] = value >= 255.0f ? 255 : static_cast<std::uint8_t>(value);
        }
    }
}

// ---- Fonts ----

// Once per renderer (shared by its clones): the bundled fonts are added to the process's font
// configuration the first time a document with text is rendered.
struct SvgRenderer::Fonts {
    std::once_flag bundled;
};

namespace {

constexpr std::string_view FONT_FOLDER_PREFIX = "lumo-fonts-";

// The process that made a font folder, from its name (the prefix, the process, a dash); none
// for any other name.
std::optional<pid_t> font_folder_maker(std::string_view name) {
    if (!name.starts_with(FONT_FOLDER_PREFIX))
        return std::nullopt;
    name.remove_prefix(FONT_FOLDER_PREFIX.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-')
        return std::nullopt;
    return pid;
}

// The font folders of processes that ended without their exit's clean-up (a signal, a crash).
// Only a folder of ours is removed (a real folder, not a link, owned by this user; the
// temporary folder's sticky bit keeps others from swapping it), and only once its process is
// gone: a live process, or a reused number, keeps it.
void remove_font_folders_of_ended_processes(const std::filesystem::path& temporary) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(temporary, error), end; !error && it != end; it.increment(error)) {
        const std::optional<pid_t> maker = font_folder_maker(it->path().filename().native());
        if (!maker || *maker == ::getpid())
            continue;
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        if (::kill(*maker, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

// fontconfig takes application fonts from files only, and the text layout under librsvg opens
// each face again by its file name whenever text is drawn, so the bytes cannot stay in memory:
// each bundled font is written to a folder of this process's own (made new, mode 0700, in the
// temporary folder, named after the process), which lives as long as the process and is
// removed when it exits. A process that ends by a signal or a crash leaves its folder: the next
// process that makes one removes it. Nothing is flushed.
class PrivateFontFolder {
public:
    static PrivateFontFolder& get() {
        static PrivateFontFolder folder;
        return folder;
    }
    PrivateFontFolder(const PrivateFontFolder&) = delete;
    PrivateFontFolder& operator=(const PrivateFontFolder&) = delete;
    // Only by the process that made it: a child forked without exec (a test's) that exits
    // leaves its parent's fonts in place.
    ~PrivateFontFolder() {
        std::error_code ignored;
        if (!path_.empty() && ::getpid() == maker_)
            std::filesystem::remove_all(path_, ignored);
    }

    // A new file of the folder named after `name`, holding `bytes`.
    Result<std::filesystem::path> write(std::string_view name, std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        if (path_.empty())
            return fail(fmt::format("no private folder for fonts: {}", error_.message()));
        // Each renderer adds the fonts again: a number keeps the names apart.
        const std::filesystem::path file = path_ / fmt::format("{}-{}", next_++, name);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::unexpected(Error::from_errno(errno, "open"));
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const Error error = Error::from_errno(n < 0 ? errno : EIO, "write");
                ::close(fd);
                return std::unexpected(error);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0)
            return std::unexpected(Error::from_errno(errno, "close"));
        return file;
    }

private:
    PrivateFontFolder() {
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error_);
        if (error_)
            return;
        remove_font_folders_of_ended_processes(temporary);
        std::string name = (temporary / fmt::format("{}{}-XXXXXX", FONT_FOLDER_PREFIX, ::getpid())).string();
        if (::mkdtemp(name.data()) == nullptr) {
            error_ = std::error_code(errno, std::generic_category());
            return;
        }
        path_ = name;
    }

    std::mutex mutex_;
    pid_t maker_ = ::getpid();
    std::filesystem::path path_;  // empty when it could not be made
    std::error_code error_;
    unsigned next_ = 0;
};

}  // namespace

void load_bundled_fonts(AssetSource& assets) {
    for (std::string_view path : BUNDLED_FONT_PATHS) {
        auto loaded = assets.load(path);
        if (!loaded) {
            log::warn(SVG_RENDERER, "Failed to load bundled font {}: {}", path, loaded.error());
            continue;
        }
        if (!*loaded) {
            log::warn(SVG_RENDERER, "Bundled font not found: {}", path);
            continue;
        }
        auto file = PrivateFontFolder::get().write(path.substr(path.rfind('/') + 1), **loaded);
        if (!file) {
            log::warn(SVG_RENDERER, "Failed to load bundled font {}: {}", path, file.error());
            continue;
        }
        if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file->c_str()))) {
            log::warn(SVG_RENDERER, "Failed to load bundled font {}: {}", path, "not a font file");
            std::error_code ignored;
            std::filesystem::remove(*file, ignored);
        }
    }
}

namespace {

// Whether some face of the configuration answers to the family once the configuration's own
// substitutions (aliases such as sans-serif -> DejaVu Sans) are applied.
bool family_has_face(FcConfig* config, std::string_view family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    bool found = false;
    FcChar8* name = nullptr;
    for (int i = 0; !found && FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        FcPattern* query = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, name, nullptr);
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
        FcFontSet* faces = FcFontList(config, query, objects);
        found = faces != nullptr && faces->nfont > 0;
        if (faces != nullptr)
            FcFontSetDestroy(faces);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(query);
    }
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

void fix_generic_font_families(FcConfig* config) {
    if (config == nullptr)
        config = FcConfigGetCurrent();
    for (const GenericFamily& row : GENERIC_FAMILY_FALLBACKS) {
        if (family_has_face(config, row.generic))
            continue;
        const std::string rule =
            fmt::format(R"(<?xml version="1.0"?><fontconfig><alias binding="same"><family>{}</family>)"
                        R"(<prefer><family>{}</family></prefer></alias></fontconfig>)",
                        row.generic, row.name);
        if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcFalse))
            log::warn(SVG_RENDERER, "Failed to name a font for the generic family {}", row.generic);
    }
}

// ---- Rendering ----

SvgRenderer::SvgRenderer(std::shared_ptr<AssetSource> assets)
    : assets_(std::move(assets)), fonts_(std::make_shared<Fonts>()) {}

namespace {

struct HandleDeleter {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};

bool has_text(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find("<text") != std::string_view::npos || text.find(":text") != std::string_view::npos;
}

SvgError glib_error(SvgError::Kind kind, GError* error, std::string_view otherwise) {
    SvgError result{kind, error != nullptr ? std::string(error->message) : std::string(otherwise)};
    if (error != nullptr)
        g_error_free(error);
    return result;
}

}  // namespace

base::Expected<std::shared_ptr<RenderImage>, SvgError> SvgRenderer::render_single_frame(
    std::span<const std::uint8_t> bytes, float scale_factor) const {
    // 1. Parse, from memory and without a base file: external references are never loaded.
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, HandleDeleter> handle(rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error));
    if (!handle)
        return std::unexpected(glib_error(SvgError::Kind::Parse, error, "invalid SVG document"));
    gdouble tree_width = 0, tree_height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &tree_width, &tree_height)) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(handle.get(), nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
        if (!has_viewbox)
            return std::unexpected(SvgError{SvgError::Kind::InvalidSize, "SVG document has no size"});
        tree_width = viewbox.width, tree_height = viewbox.height;
    }
    // Zero, negative (-0 too) or not finite: nothing to draw at any scale.
    if (!(tree_width > 0 && tree_height > 0 && std::isfinite(tree_width) && std::isfinite(tree_height)))
        return std::unexpected(SvgError{SvgError::Kind::InvalidSize, "invalid size"});
    if (has_text(bytes) && assets_)
        std::call_once(fonts_->bundled, [&] {
            load_bundled_fonts(*assets_);
            fix_generic_font_families();
        });

    // 2. Raster size at twice the scale, within 8192 a side.
    RasterSize size = clamp_raster_size(static_cast<float>(tree_width), static_cast<float>(tree_height),
                                        SVG_SUPERSAMPLING * scale_factor);
    const float w = std::isnan(size.width) ? 0.0f : size.width;
    const float h = std::isnan(size.height) ? 0.0f : size.height;
    // The guard above keeps each side within the pixel range; a side out of it (a size that
    // slipped past the guard) says so, rather than converting to whatever the processor makes of
    // it (0 on x86).
    if (!(w >= 0.0f && w <= SVG_MAX_SIZE && h >= 0.0f && h <= SVG_MAX_SIZE))
        return std::unexpected(
            SvgError{SvgError::Kind::InvalidSize, fmt::format("raster size out of range: {} x {}", w, h)});
    const auto pixel_width = saturating_cast<std::uint32_t>(w);
    const auto pixel_height = saturating_cast<std::uint32_t>(h);
    if (pixel_width == 0 || pixel_height == 0)
        return std::unexpected(SvgError{SvgError::Kind::InvalidSize, "invalid size"});

    // 3. Render straight into the frame's buffer (cairo's ARGB32 is B, G, R, A in memory here,
    // premultiplied), then un-premultiply in place: no second full-size copy.
    ImageFrame frame;
    frame.width = pixel_width;
    frame.height = pixel_height;
    frame.pixels.assign(std::size_t(pixel_width) * pixel_height * 4, 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        frame.pixels.data(), CAIRO_FORMAT_ARGB32, int(pixel_width), int(pixel_height), int(pixel_width) * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::unexpected(SvgError{SvgError::Kind::InvalidSize, "invalid size"});
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, double(w) / tree_width, double(h) / tree_height);
    RsvgRectangle viewport{0, 0, tree_width, tree_height};
    gboolean rendered = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (!rendered)
        return std::unexpected(glib_error(SvgError::Kind::Render, error, "cannot render SVG document"));
    unpremultiply_in_place(frame.pixels);

    SmallVec<ImageFrame, 1> frames;
    frames.push_back(std::move(frame));
    return std::make_shared<RenderImage>(std::move(frames), SVG_SUPERSAMPLING);
}

// ---- Character helpers ----

bool is_emoji_presentation(char32_t character) {
    return u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_EMOJI_PRESENTATION) != 0;
}

bool font_has_char(std::span<const std::uint8_t> face_data, std::uint32_t face_index, char32_t character) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    bool found = false;
    if (FT_New_Memory_Face(library, face_data.data(), static_cast<FT_Long>(face_data.size()),
                           static_cast<FT_Long>(face_index), &face) == 0) {
        found = FT_Get_Char_Index(face, static_cast<FT_ULong>(character)) != 0;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return found;
}

}  // namespace lumo
