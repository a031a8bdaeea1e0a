// Places where a test binary may step into the engine. Both pointers are null in the product,
// where every call below does nothing.
#pragma once

#include <cstdint>

namespace launcher::seam {

// Each point is reached right after the step it names has been done.
enum class Point : std::uint8_t {
    NextJsonWritten,
    NextSigWritten,
    SwapPreviousTreeRemoved,
    SwapPreviousJsonRemoved,
    SwapPreviousSigRemoved,
    SwapCurrentTreeMoved,
    SwapCurrentJsonMoved,
    SwapCurrentSigMoved,
    SwapNextTreeMoved,
    SwapNextJsonMoved,
    SwapNextSigMoved,
    SwapFlushed,
    StateTmpRemoved,
    StateTmpWritten,
    StateRenamed,
    StateFlushed,
    DownloadsRemoved,
};
inline constexpr int POINT_COUNT = static_cast<int>(Point::DownloadsRemoved) + 1;

extern void (*reached_hook)(Point point);
// True makes the start of download worker `index` fail as if the system had no thread left.
extern bool (*refuse_worker_hook)(unsigned index);

inline void reached(Point point) {
    if (reached_hook)
        reached_hook(point);
}

}  // namespace launcher::seam
