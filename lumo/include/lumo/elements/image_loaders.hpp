#pragma once
// The two image assets of the App's asset cache: ImageAssetLoader reads a Resource (URI, file,
// embedded asset), recognises its format from its bytes and decodes it; ImageDecoder decodes an
// in-memory Image of known format. Both yield a shared RenderImage or an ImageCacheError and
// run on background threads with what they captured from the App.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "task_runtime/future.hpp"

#include "base/expected.hpp"
#include "lumo/foundation/image.hpp"
#include "lumo/foundation/render_image.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/svg_renderer.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

// The failure of an image lookup; cheap to clone (every payload is shared).
class ImageCacheError {
public:
    enum class Kind : std::uint8_t { Other, Io, BadStatus, Asset, Image, Svg };

    // Any dynamic error.
    static ImageCacheError other(Error error);
    // A failed file read or response-body read.
    static ImageCacheError io(Error error);
    // An HTTP answer outside 200 to 299; `body` is already cut to its first line.
    static ImageCacheError bad_status(SharedUri uri, std::uint16_t status, SharedText body);
    // An embedded asset that failed to load.
    static ImageCacheError asset(SharedText text);
    // A raster decoder's error.
    static ImageCacheError image(Error error);
    static ImageCacheError svg(SvgError error);

    Kind kind() const noexcept { return kind_; }
    // Other, Io and Image.
    const Error* error() const noexcept { return error_.get(); }
    const SvgError* svg_error() const noexcept { return svg_.get(); }
    const SharedUri& uri() const noexcept { return uri_; }
    std::uint16_t status() const noexcept { return status_; }
    // BadStatus's body, Asset's text.
    const SharedText& text() const noexcept { return text_; }

    // The display text.
    std::string message() const;
    // The variant's name with its payload: Other(...), BadStatus { uri: "...", ... }.
    std::string debug_text() const;

private:
    explicit ImageCacheError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::shared_ptr<const Error> error_;
    std::shared_ptr<const SvgError> svg_;
    SharedUri uri_;
    std::uint16_t status_ = 0;
    SharedText text_;
};

using ImageResult = base::Expected<std::shared_ptr<RenderImage>, ImageCacheError>;

// `body` decoded as UTF-8 (invalid sequences replaced), up to its first line feed (without a
// carriage return before it), trailing white space removed.
std::string first_line_of_body(std::span<const std::uint8_t> body);

// A Path source must be a regular file no larger than the per-image cap.
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path);

// An Image's frames by its format: rasters as one still frame (an animated WebP too), a GIF as
// all its frames, SVG through the renderer.
Result<std::shared_ptr<RenderImage>> image_to_image_data(const Image& image, SvgRenderer renderer);

struct ImageAssetLoader {
    using Source = Resource;
    using Output = ImageResult;
    // Captures the App's HTTP client, asset source and a clone of its SvgRenderer.
    static task_runtime::Future<Output> load(const Resource& source, App& app);
    static task_runtime::Future<Output> load_with(Resource source, std::shared_ptr<HttpClient> client,
                                                  std::shared_ptr<AssetSource> assets, SvgRenderer renderer);
};

struct ImageDecoder {
    using Source = std::shared_ptr<Image>;
    using Output = ImageResult;
    static task_runtime::Future<Output> load(const std::shared_ptr<Image>& source, App& app);
    static task_runtime::Future<Output> load_with(std::shared_ptr<Image> source, SvgRenderer renderer);
    // Decodes `source` now, on this thread, into the App's asset cache (unless it is there
    // already), for a picture a window must show in its very first frame.
    static void decode_now(const std::shared_ptr<Image>& source, App& app);
};

}  // namespace lumo
