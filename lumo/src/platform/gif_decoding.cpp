// GIF through giflib: every frame composed on the declared screen.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <gif_lib.h>

#include "platform/image_decoders.hpp"

namespace lumo {

namespace {

struct GifMemory {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

int gif_read(GifFileType* gif, GifByteType* buffer, int size) {
    auto* memory = static_cast<GifMemory*>(gif->UserData);
    std::size_t available = memory->bytes.size() - memory->position;
    std::size_t count = std::min<std::size_t>(std::size_t(size), available);
    std::memcpy(buffer, memory->bytes.data() + memory->position, count);
    memory->position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

Error gif_error(int code) {
    const char* text = GifErrorString(code);
    return Error(text != nullptr ? text : "GIF error");
}

// Skips the rest of a frame's compressed data.
bool skip_gif_image_data(GifFileType* gif) {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR)
        return false;
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// Where each frame's compressed data ends, in file order, found by walking the block structure:
// a frame whose pixels do not decode is passed over to the next block.
std::vector<std::size_t> gif_frame_data_ends(std::span<const std::uint8_t> bytes) {
    std::vector<std::size_t> ends;
    if (bytes.size() < 13)
        return ends;
    auto colour_table = [](std::uint8_t flags) -> std::size_t {
        return (flags & 0x80) != 0 ? std::size_t(3) << ((flags & 7) + 1) : 0;
    };
    auto skip_sub_blocks = [&](std::size_t at) {
        while (at < bytes.size()) {
            const std::size_t length = bytes[at];
            at += 1 + length;
            if (length == 0)
                break;
        }
        return at;
    };
    std::size_t at = 13 + colour_table(bytes[10]);
    while (at < bytes.size()) {
        if (bytes[at] == 0x21) {  // extension: label, then sub-blocks
            at = skip_sub_blocks(at + 2);
        } else if (bytes[at] == 0x2c && at + 10 <= bytes.size()) {  // image: descriptor, table, code size
            at = skip_sub_blocks(at + 10 + colour_table(bytes[at + 9]) + 1);
            ends.push_back(at);
        } else {
            break;
        }
    }
    return ends;
}

// Reads a frame's rows (in four passes when interlaced) and keeps the part inside the screen:
// `indices` gets the clipped rectangle, row by row. A frame that reaches past the screen is
// still read whole, so the stream stays in step, but costs only what it shows.
struct GifClip {
    int left, top, width, height;  // inside the screen; width or height 0 when none of it is
};

bool read_gif_rows(GifFileType* gif, const GifImageDesc& desc, const GifClip& clip, std::vector<GifPixelType>& row,
                   std::vector<std::uint8_t>& indices) {
    row.resize(std::size_t(desc.Width));
    indices.resize(std::size_t(clip.width) * std::size_t(clip.height));
    auto read_row = [&](int y) {
        if (DGifGetLine(gif, row.data(), desc.Width) == GIF_ERROR)
            return false;
        const int screen_y = desc.Top + y;
        if (clip.width > 0 && screen_y >= clip.top && screen_y < clip.top + clip.height)
            std::memcpy(&indices[std::size_t(screen_y - clip.top) * std::size_t(clip.width)],
                        &row[std::size_t(clip.left - desc.Left)], std::size_t(clip.width));
        return true;
    };
    static constexpr int PASS_START[] = {0, 4, 2, 1};
    static constexpr int PASS_STEP[] = {8, 8, 4, 2};
    if (desc.Interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (int y = PASS_START[pass]; y < desc.Height; y += PASS_STEP[pass])
                if (!read_row(y))
                    return false;
        return true;
    }
    for (int y = 0; y < desc.Height; ++y)
        if (!read_row(y))
            return false;
    return true;
}

constexpr GraphicsControlBlock NO_CONTROL{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};

// One pass over the file's records: the canvas, what it was under a frame disposed to it, the
// frames composed so far and the graphics control that waits for the next frame.
struct GifComposition {
    GifFileType* gif;
    GifMemory* memory;
    const SkippedFrame* skipped;
    std::uint32_t width, height;
    std::uint64_t most_bytes;  // all the decode holds: the frames kept and what composes them
    std::size_t most_frames;
    std::vector<std::size_t> frame_ends;
    std::vector<ImageFrame> frames{};
    std::vector<std::uint8_t> canvas{};
    std::vector<std::uint8_t> before{};  // under a frame disposed to what it covered
    std::vector<GifPixelType> row{};
    std::vector<std::uint8_t> indices{};
    std::uint64_t total = 0;  // of the frames kept
    std::size_t frame_index = 0;
    GraphicsControlBlock control = NO_CONTROL;
    bool capped = false;

    std::uint64_t canvas_bytes() const { return std::uint64_t(width) * height * 4; }
};

enum class GifStep { Next, Stop };

// An extension's sub-blocks, keeping a graphics control block for the frame it precedes.
Result<void> read_gif_extension(GifComposition& c) {
    int code = 0;
    GifByteType* extension = nullptr;
    if (DGifGetExtension(c.gif, &code, &extension) == GIF_ERROR)
        return std::unexpected(gif_error(c.gif->Error));
    if (code == GRAPHICS_EXT_FUNC_CODE && extension != nullptr && extension[0] >= 4)
        DGifExtensionToGCB(extension[0], extension + 1, &c.control);
    while (extension != nullptr) {
        if (DGifGetExtensionNext(c.gif, &extension) == GIF_ERROR)
            return std::unexpected(gif_error(c.gif->Error));
    }
    return {};
}

// The part of a frame inside the screen.
GifClip clip_to_screen(const GifImageDesc& desc, std::uint32_t width, std::uint32_t height) {
    GifClip clip{desc.Left, desc.Top, 0, 0};
    if (std::uint32_t(desc.Left) < width && std::uint32_t(desc.Top) < height) {
        clip.width = int(std::min<std::uint32_t>(std::uint32_t(desc.Width), width - std::uint32_t(desc.Left)));
        clip.height = int(std::min<std::uint32_t>(std::uint32_t(desc.Height), height - std::uint32_t(desc.Top)));
    }
    return clip;
}

// The frame's read indices onto the canvas: its transparent index and indices past its colour
// table leave the canvas as it was.
void draw_gif_frame(GifComposition& c, const GifClip& clip, const ColorMapObject& colors,
                    const GraphicsControlBlock& control) {
    const int colour_count = std::max(0, colors.ColorCount);
    for (int y = 0; y < clip.height; ++y) {
        std::uint8_t* out = &c.canvas[(std::size_t(clip.top + y) * c.width + std::size_t(clip.left)) * 4];
        const std::uint8_t* in = &c.indices[std::size_t(y) * std::size_t(clip.width)];
        for (int x = 0; x < clip.width; ++x, out += 4) {
            const int index = in[x];
            if (index == control.TransparentColor || index >= colour_count)
                continue;
            const GifColorType& colour = colors.Colors[index];
            out[0] = colour.Blue, out[1] = colour.Green, out[2] = colour.Red, out[3] = 255;
        }
    }
}

// What the frame leaves for the next: its rectangle cleared, the canvas as it was before it, or
// the frame itself.
void dispose_gif_frame(GifComposition& c, const GifClip& clip, const GraphicsControlBlock& control) {
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
        for (int y = 0; y < clip.height; ++y)
            std::memset(&c.canvas[(std::size_t(clip.top + y) * c.width + std::size_t(clip.left)) * 4], 0,
                        std::size_t(clip.width) * 4);
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
        c.canvas = c.before;
    }
}

// Whether the frame fits what the decode may hold, counting every buffer it needs beside the
// frames kept before any is made: its row and indices, the canvas, the canvas as it was when the
// frame is disposed to that, and its own copy of the canvas unless, as the last frame wanted, it
// takes the canvas itself.
bool gif_frame_fits(const GifComposition& c, const GifImageDesc& desc, const GifClip& clip,
                    const GraphicsControlBlock& control, bool last) {
    const std::uint64_t canvas = c.canvas_bytes();
    std::uint64_t needed = c.total + canvas;
    needed += std::max<std::uint64_t>(c.row.capacity(), std::uint64_t(desc.Width));
    needed += std::max<std::uint64_t>(c.indices.capacity(), std::uint64_t(clip.width) * std::uint64_t(clip.height));
    if (!c.before.empty() || (!last && control.DisposalMode == DISPOSE_PREVIOUS))
        needed += canvas;
    if (!last)
        needed += canvas;
    return needed <= c.most_bytes;
}

// A frame's descriptor and rows, composed on the canvas and kept. A frame that cannot be drawn is
// told to `skipped` and passed over while the stream can be followed; the frames stop at the cap.
GifStep read_gif_frame(GifComposition& c) {
    const std::size_t this_frame = c.frame_index++;
    if (DGifGetImageDesc(c.gif) == GIF_ERROR) {
        (*c.skipped)(gif_error(c.gif->Error));
        return GifStep::Stop;  // the stream cannot be followed past a broken descriptor
    }
    const GifImageDesc& desc = c.gif->Image;
    const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : c.gif->SColorMap;
    const GraphicsControlBlock control = std::exchange(c.control, NO_CONTROL);
    std::optional<Error> frame_error;
    if (desc.Width <= 0 || desc.Height <= 0)
        frame_error = Error("frame has a width or height of 0");
    else if (colors == nullptr)
        frame_error = Error("frame has no colour map");
    if (frame_error) {
        (*c.skipped)(*frame_error);
        return skip_gif_image_data(c.gif) ? GifStep::Next : GifStep::Stop;
    }
    const GifClip clip = clip_to_screen(desc, c.width, c.height);
    const bool last = c.frames.size() + 1 >= c.most_frames;
    if (!gif_frame_fits(c, desc, clip, control, last)) {
        c.capped = true;
        return GifStep::Stop;
    }
    if (!read_gif_rows(c.gif, desc, clip, c.row, c.indices)) {
        (*c.skipped)(gif_error(c.gif->Error));
        // The blocks around the bad data still hold: go on at the next one.
        if (this_frame >= c.frame_ends.size() || c.frame_ends[this_frame] > c.memory->bytes.size())
            return GifStep::Stop;
        c.memory->position = c.frame_ends[this_frame];
        return GifStep::Next;
    }
    if (c.canvas.empty())
        c.canvas.assign(c.canvas_bytes(), 0);
    if (!last && control.DisposalMode == DISPOSE_PREVIOUS)
        c.before = c.canvas;
    draw_gif_frame(c, clip, *colors, control);
    ImageFrame composed;
    composed.width = c.width;
    composed.height = c.height;
    composed.pixels = last ? std::move(c.canvas) : c.canvas;
    composed.delay = std::chrono::milliseconds(control.DelayTime * 10);
    c.frames.push_back(std::move(composed));
    c.total += c.canvas_bytes();
    if (last)
        return GifStep::Stop;
    dispose_gif_frame(c, clip, control);
    return GifStep::Next;
}

struct ComposedGif {
    std::vector<ImageFrame> frames;
    std::uint64_t most_bytes;
    bool capped;
};

// One pass: the declared screen is the image's size (as browsers show a GIF), each frame that
// decodes is clipped to it and composed on the canvas in order, and the canvas is copied out
// after each, up to `most_frames`. The screen is refused when its canvas passes the per-image cap
// or what the file's size allows; the decode holds at most `cap`, or that allowance.
Result<ComposedGif> compose_gif(std::span<const std::uint8_t> bytes, const SkippedFrame& skipped,
                                const DecodeLimits& limits, std::uint64_t cap, std::size_t most_frames) {
    GifMemory memory{bytes, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&memory, gif_read, &error));
    if (!gif)
        return std::unexpected(gif_error(error));
    const std::uint32_t width = std::uint32_t(std::max(0, gif->SWidth));
    const std::uint32_t height = std::uint32_t(std::max(0, gif->SHeight));
    if (auto ok = check_image_size(width, height, limits, bytes.size()); !ok)
        return std::unexpected(std::move(ok.error()));
    GifComposition composition{gif.get(),   &memory,
                               &skipped,    width,
                               height,      std::min(cap, input_allowance(limits, bytes.size())),
                               most_frames, gif_frame_data_ends(bytes)};
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            skipped(gif_error(gif->Error));
            break;
        }
        if (record == TERMINATE_RECORD_TYPE)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            if (auto read = read_gif_extension(composition); !read)
                return std::unexpected(std::move(read.error()));
        } else if (record == IMAGE_DESC_RECORD_TYPE && read_gif_frame(composition) == GifStep::Stop) {
            break;
        }
    }
    return ComposedGif{std::move(composition.frames), composition.most_bytes, composition.capped};
}

}  // namespace

Result<std::vector<ImageFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes, const SkippedFrame& skipped,
                                                  const DecodeLimits& limits) {
    Result<ComposedGif> gif = compose_gif(bytes, skipped, limits, limits.max_animation_bytes, SIZE_MAX);
    if (!gif)
        return std::unexpected(std::move(gif.error()));
    if (gif->capped)
        warn_animation_capped(gif->most_bytes, gif->frames.size());
    return std::move(gif->frames);
}

// The first frame that decodes, and nothing after it: a still holds one canvas, under the
// per-image cap.
Result<ImageFrame> decode_gif_still(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    Result<ComposedGif> gif = compose_gif(
        bytes, [](const Error&) {}, limits, limits.max_image_bytes, 1);
    if (!gif)
        return std::unexpected(std::move(gif.error()).context("creating image decoder"));
    if (gif->frames.empty() && gif->capped)
        return decode_error(fmt::format("GIF's first frame needs more than the {} bytes allowed", gif->most_bytes));
    if (gif->frames.empty())
        return decode_error("GIF has no frame");
    ImageFrame still = std::move(gif->frames.front());
    still.delay = std::chrono::milliseconds(0);
    return still;
}

}  // namespace lumo
