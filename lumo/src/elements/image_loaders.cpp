// The image assets. Sections: ImageCacheError; helpers (body's first line, file reads);
// Image to frames; ImageAssetLoader; ImageDecoder.

#include "lumo/elements/image_loaders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "lumo/platform/image_decoding.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/log.hpp"

namespace lumo {

namespace {
// The log target for frames skipped while a loaded resource is decoded; image_to_image_data logs
// its skipped GIF frames under the platform target instead.
constexpr std::string_view ELEMENTS_IMG = "lumo::elements::img";
}

// ---- ImageCacheError ----

ImageCacheError ImageCacheError::other(Error error) {
    // Each factory sets the kind and fills only the payload fields that kind reads in message and
    // debug_text. The Error goes into a shared pointer to const, so copies of the error share one
    // payload.
    ImageCacheError result(Kind::Other);
    result.error_ = std::make_shared<const Error>(std::move(error));
    return result;
}

ImageCacheError ImageCacheError::io(Error error) {
    ImageCacheError result(Kind::Io);
    result.error_ = std::make_shared<const Error>(std::move(error));
    return result;
}

// Keeps the URI, the status and whatever body text the caller passes; load_with passes only the
// first line of the response body.
ImageCacheError ImageCacheError::bad_status(SharedUri uri, std::uint16_t status, SharedText body) {
    ImageCacheError result(Kind::BadStatus);
    result.uri_ = std::move(uri);
    result.status_ = status;
    result.text_ = std::move(body);
    return result;
}

ImageCacheError ImageCacheError::asset(SharedText text) {
    ImageCacheError result(Kind::Asset);
    result.text_ = std::move(text);
    return result;
}

ImageCacheError ImageCacheError::image(Error error) {
    ImageCacheError result(Kind::Image);
    result.error_ = std::make_shared<const Error>(std::move(error));
    return result;
}

ImageCacheError ImageCacheError::svg(SvgError error) {
    ImageCacheError result(Kind::Svg);
    result.svg_ = std::make_shared<const SvgError>(std::move(error));
    return result;
}

// The readable text for each kind: Other and Asset give their payload with no prefix, and the
// other kinds add a short label such as "IO error:".
std::string ImageCacheError::message() const {
    switch (kind_) {
        case Kind::Other:
            return error_->full_text();
        case Kind::Io:
            return fmt::format("IO error: {}", error_->full_text());
        case Kind::BadStatus:
            return fmt::format("unexpected http status for {}: {}, body: {}", uri_.text.view(), status_, text_.view());
        case Kind::Asset:
            return text_.str();
        case Kind::Image:
            return fmt::format("decoding error: {}", error_->full_text());
        case Kind::Svg:
            return fmt::format("svg error: {}", svg_->message);
    }
    // Reached only if kind_ holds a value that none of the cases name; the result is then an empty
    // string.
    return {};
}

// The double braces print literal braces, and {:?} prints the URI and body as quoted, escaped
// strings. For example, a 404 prints as BadStatus { uri: "...", status: 404, body: "..." }.
std::string ImageCacheError::debug_text() const {
    switch (kind_) {
        case Kind::Other:
            return fmt::format("Other({})", error_->debug_text());
        case Kind::Io:
            return fmt::format("Io({})", error_->debug_text());
        case Kind::BadStatus:
            return fmt::format("BadStatus {{ uri: {:?}, status: {}, body: {:?} }}", uri_.text.view(), status_,
                               text_.view());
        case Kind::Asset:
            return fmt::format("Asset({:?})", text_.view());
        case Kind::Image:
            return fmt::format("Image({})", error_->debug_text());
        case Kind::Svg:
            return fmt::format("Svg({})", svg_->message);
    }
    return {};
}

// ---- Helpers ----

std::string first_line_of_body(std::span<const std::uint8_t> body) {
    // Decodes the body one code point at a time and re-encodes each into text, stopping before the
    // first line feed. An empty body gives an empty string.
    std::string_view raw(reinterpret_cast<const char*>(body.data()), body.size());
    std::string text;
    for (std::size_t at = 0; at < raw.size();) {
        base::utf8::Decoded decoded = base::utf8::decode(raw, at);
        if (decoded.code_point == U'\n')
            break;
        base::utf8::encode(decoded.code_point, text);
        at += decoded.length;
    }
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // Trailing spaces, tabs, carriage returns, form feeds and vertical tabs are trimmed; leading
    // whitespace stays. For example, "Not Found \r\n<html>" becomes "Not Found".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\f' ||
                             text.back() == '\v'))
        text.pop_back();
    return text;
}

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
    // Not blocking: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(Error::from_errno(errno, path.string()));
    // fstat runs on the descriptor already open, so the type and size checks apply to the very
    // file that is read.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(Error::from_errno(error, path.string()));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("{} is not a regular file", path.string());
    }
    // The size limit is checked before the buffer is allocated, because the buffer is sized from
    // st_size.
    if (static_cast<std::uint64_t>(info.st_size) > MAX_IMAGE_BYTES) {
        ::close(fd);
        return fail("{} is larger than {} bytes", path.string(), MAX_IMAGE_BYTES);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // Reads until the buffer is full, retrying calls interrupted by a signal. Every error path
    // closes the descriptor before it returns.
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return std::unexpected(Error::from_errno(error, path.string()));
        }
        if (n == 0)
            break;  // the file shrank while it was read
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Trims the buffer to the bytes actually read. A file that grew after fstat is cut off at its
    // earlier size.
    bytes.resize(done);
    return bytes;
}

// ---- Image to frames ----

Result<std::shared_ptr<RenderImage>> image_to_image_data(const Image& image, SvgRenderer renderer) {
    // Decodes an Image whose format is already known. GIF frames that fail are logged and skipped,
    // and an error is returned only if none decode. SVG is rendered at scale 1.0, and every other
    // format goes through decode_static_image with all of its frames kept.
    SmallVec<ImageFrame, 1> frames;
    switch (image.format()) {
        case ImageFormat::Gif: {
            auto decoded = decode_gif_frames(image.bytes(), [](const Error& error) {
                log::debug(log::PLATFORM, "Skipping GIF frame due to decode error: {}", error.full_text());
            });
            if (!decoded)
                return std::unexpected(std::move(decoded.error()));
            if (decoded->empty())
                return fail("GIF could not be decoded: all frames failed");
            for (ImageFrame& frame : *decoded)
                frames.push_back(std::move(frame));
            break;
        }
        case ImageFormat::Svg: {
            auto rendered = renderer.render_single_frame(image.bytes(), 1.0f);
            if (!rendered)
                return fail("{}", rendered.error().message);
            // The renderer's result is returned as it is, without building a RenderImage from
            // frames.
            return std::move(*rendered);
        }
        default: {
            auto decoded = decode_static_image(image.bytes(), image.format());
            if (!decoded)
                return std::unexpected(std::move(decoded.error()));
            for (ImageFrame& frame : *decoded)
                frames.push_back(std::move(frame));
            break;
        }
    }
    return std::make_shared<RenderImage>(std::move(frames));
}

// ---- ImageAssetLoader ----

namespace {

// The frames of an animation, or the loader's error when none decoded.
ImageResult animation(Result<std::vector<ImageFrame>> decoded, const Resource& source, std::string_view name) {
    // A decoder failure becomes an Image-kind error. A decode that succeeds with zero frames
    // becomes an Other-kind error naming the format and the source.
    if (!decoded)
        return std::unexpected(ImageCacheError::image(std::move(decoded.error())));
    if (decoded->empty())
        return std::unexpected(ImageCacheError::other(
            Error(fmt::format("{} could not be decoded: all frames failed ({})", name, debug_string(source)))));
    SmallVec<ImageFrame, 1> frames;
    for (ImageFrame& frame : *decoded)
        frames.push_back(std::move(frame));
    return std::make_shared<RenderImage>(std::move(frames));
}

ImageResult decode_resource_bytes(const std::vector<std::uint8_t>& bytes, const Resource& source,
                                  const SvgRenderer& renderer) {
    // Bytes with no recognised format are assumed to be SVG, so a failed render is reported as an
    // Svg error even when the bytes were never SVG.
    const std::optional<ImageFormat> format = sniff_image_format(bytes);
    if (!format) {
        auto rendered = renderer.render_single_frame(bytes, 1.0f);
        if (!rendered)
            return std::unexpected(ImageCacheError::svg(std::move(rendered.error())));
        return std::move(*rendered);
    }
    // Only animated WebP takes the frame-by-frame path; a still WebP falls through to the static
    // decoder below.
    if (*format == ImageFormat::Webp) {
        Result<bool> animated = webp_is_animated(bytes);
        if (!animated)
            return std::unexpected(ImageCacheError::image(std::move(animated.error())));
        if (*animated) {
            auto skipped = [&](const Error& error) {
                log::debug(ELEMENTS_IMG, "Skipping WebP frame in {} due to decode error: {}", debug_string(source),
                           error.full_text());
            };
            return animation(decode_webp_frames(bytes, skipped), source, "WebP");
        }
    }
    if (*format == ImageFormat::Gif) {
        auto skipped = [&](const Error& error) {
            log::debug(ELEMENTS_IMG, "Skipping GIF frame in {} due to decode error: {}", debug_string(source),
                       error.full_text());
        };
        return animation(decode_gif_frames(bytes, skipped), source, "GIF");
    }
    // Unlike image_to_image_data, a static decode here keeps only its first frame, and a failure
    // is reported as Other rather than Image.
    auto decoded = decode_static_image(bytes, *format);
    if (!decoded)
        return std::unexpected(ImageCacheError::other(std::move(decoded.error())));
    SmallVec<ImageFrame, 1> frames;
    frames.push_back(std::move(decoded->front()));
    return std::make_shared<RenderImage>(std::move(frames));
}

}  // namespace

// Takes the client, asset source and renderer from the App up front, so the coroutine holds its
// own shared pointers and never touches the App after it suspends.
task_runtime::Future<ImageResult> ImageAssetLoader::load(const Resource& source, App& app) {
    return load_with(source, app.http_client(), app.asset_source(), app.svg_renderer());
}

// source and the other parameters are taken by value, so the coroutine frame owns copies that
// outlive the caller's arguments across the co_await.
task_runtime::Future<ImageResult> ImageAssetLoader::load_with(Resource source, std::shared_ptr<HttpClient> client,
                                                              std::shared_ptr<AssetSource> assets,
                                                              SvgRenderer renderer) {
    std::vector<std::uint8_t> bytes;
    // A Resource is handled as a URI, a filesystem path, or otherwise an embedded asset name. The
    // last branch dereferences as_embedded on that basis.
    if (const SharedUri* uri = source.as_uri()) {
        task_runtime::Future<Result<HttpResponse>> sending = client->send(HttpRequest{"GET", uri->text.str()});
        Result<HttpResponse> response = co_await sending;
        if (!response) {
            Error error = std::move(response.error());
            error.context(fmt::format("loading image asset from {:?}", uri->text.view()));
            co_return std::unexpected(ImageCacheError::other(std::move(error)));
        }
        // Any status outside 200–299, such as a 404 or a 304, fails with BadStatus and the first
        // line of the body.
        if (response->status < 200 || response->status > 299)
            co_return std::unexpected(
                ImageCacheError::bad_status(*uri, response->status, SharedText(first_line_of_body(response->body))));
        bytes = std::move(response->body);
    } else if (const std::filesystem::path* path = source.as_path()) {
        Result<std::vector<std::uint8_t>> read = read_image_file(*path);
        if (!read)
            co_return std::unexpected(ImageCacheError::io(std::move(read.error())));
        bytes = std::move(*read);
    } else {
        const SharedText& name = *source.as_embedded();
        auto loaded = assets->load(name.view());
        // A failed load and a load that finds nothing both give the same "not found" Asset error.
        if (!loaded || !*loaded)
            co_return std::unexpected(
                ImageCacheError::asset(SharedText(fmt::format("Embedded resource not found: {}", name.view()))));
        bytes = std::move(**loaded);
    }
    // Decoding starts only once the bytes have been gathered from whichever source applied.
    co_return decode_resource_bytes(bytes, source, renderer);
}

// ---- ImageDecoder ----

task_runtime::Future<ImageResult> ImageDecoder::load(const std::shared_ptr<Image>& source, App& app) {
    return load_with(source, app.svg_renderer());
}

// Decodes an Image that is already in memory, with any failure wrapped as an Other-kind error.
task_runtime::Future<ImageResult> ImageDecoder::load_with(std::shared_ptr<Image> source, SvgRenderer renderer) {
    Result<std::shared_ptr<RenderImage>> decoded = image_to_image_data(*source, std::move(renderer));
    if (!decoded)
        co_return std::unexpected(ImageCacheError::other(std::move(decoded.error())));
    co_return std::move(*decoded);
}

// Decodes synchronously on the caller's thread rather than through a future.
void ImageDecoder::decode_now(const std::shared_ptr<Image>& source, App& app) {
    Result<std::shared_ptr<RenderImage>> decoded = image_to_image_data(*source, app.svg_renderer());
    ImageResult output = decoded ? ImageResult(std::move(*decoded))
                                 : ImageResult(std::unexpected(ImageCacheError::other(std::move(decoded.error()))));
    // A failure is logged here only when error-level logging is on, and the failed result is still
    // stored in the cache, so later lookups find the error instead of decoding again.
    if (!output && log::enabled(log::Level::Error))
        log::error(log::ASSET_CACHE, "Failed to load asset: {}", asset_error_debug(output.error()));
    // Under the asset the image element asks for: the decoder with its failures logged.
    app.asset_cache().insert_loaded<AssetLogger<ImageDecoder>>(source, std::move(output));
}

}  // namespace lumo
