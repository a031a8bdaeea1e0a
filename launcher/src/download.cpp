// Object download with resume: a part file per digest holds a prefix of the compressed object,
// a ranged request continues it, and the content is decoded and checked from the part file as
// it is read, into a content file beside it. No object is ever held whole in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "distrib/gzip.hpp"
#include "distrib/paths.hpp"
#include "launcher/engine.hpp"

namespace launcher {

namespace {

constexpr std::uint64_t BODY_RATE = 32 * 1024;  // bytes per second the body timeout allows
constexpr std::size_t READ_BUFFER = 32 * 1024;

// What lies at a part file's path, links not followed.
struct PartLook {
    bool regular = false;
    bool present = false;
    std::uint64_t length = 0;
};

PartLook look(const std::filesystem::path& part) {
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0)
        return {};
    return {S_ISREG(st.st_mode), true, S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0};
}

}  // namespace

std::filesystem::path Launcher::part(const distrib::ManifestFile& entry) const {
    return game_dir_ / "downloads" / (entry.sha256 + ".part");
}

std::uint64_t Launcher::part_len(const distrib::ManifestFile& entry) const { return look(part(entry)).length; }

base::Expected<void, Error> Launcher::download_into(std::string_view object_path, const std::filesystem::path& part,
                                                    std::uint64_t offset, std::uint64_t total,
                                                    const std::atomic<bool>& stop) const {
    std::string url = fmt::format("{}/{}", base_url_, object_path);
    std::uint64_t left = total > offset ? total - offset : 0;
    // A size whose body time limit does not fit a duration is no object we could ever take.
    const std::uint64_t slices = left / BODY_RATE;
    const auto per_slice = static_cast<std::uint64_t>(std::max<std::int64_t>(0, tuning_.body_per_32k.count()));
    const auto room = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() -
                                                 std::max<std::int64_t>(0, tuning_.body_grace.count()));
    if (per_slice > 0 && slices > room / per_slice)
        return std::unexpected(Error::TooLarge{std::string(object_path)});
    http::Request request;
    request.url = url;
    request.body_timeout = tuning_.body_grace + std::chrono::nanoseconds(static_cast<std::int64_t>(slices * per_slice));
    request.stop = &stop;
    if (offset > 0)
        request.headers.push_back(fmt::format("Range: bytes={}-", offset));

    Fd file;
    std::uint64_t start = offset;  // where the body's first byte lands in the part file
    std::uint64_t written = 0;
    std::optional<Error> error;
    http::Receiver receiver;
    receiver.on_head = [&](const http::Head& head) {
        auto range = head.header("content-range");
        bool matches =
            offset > 0 && range && http::visible_ascii(*range) && range->starts_with(fmt::format("bytes {}-", offset));
        if (head.status == 200) {
            // The whole object: start the part file again.
            if (auto removed = remove_any(part); !removed) {
                error = Error::disk(removed.error());
                return http::Flow::Stop;
            }
            file = Fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            start = 0;
        } else if (head.status == 206 && matches) {
            file = Fd(::open(part.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        } else {
            error = Error::HttpStatus{url, head.status, retry_after(head)};
            return http::Flow::Stop;
        }
        if (!file) {
            error = Error::disk_errno();
            return http::Flow::Stop;
        }
        return http::Flow::Continue;
    };
    receiver.on_body = [&](std::span<const char> chunk) {
        if (chunk.size() > total - start - written) {
            error = Error::TooLarge{std::string(object_path)};
            return http::Flow::Stop;
        }
        if (auto w = write_all(file.get(), std::string_view(chunk.data(), chunk.size())); !w) {
            error = Error::disk(w.error());
            return http::Flow::Stop;
        }
        written += chunk.size();
        note_received(object_path, start + written, chunk.size());
        return http::Flow::Continue;
    };

    take_turn();
    auto ending = agent_.get(request, receiver);
    if (error)
        return std::unexpected(std::move(*error));
    if (!ending)
        return std::unexpected(network(url, ending.error().text));
    if (file) {
        if (auto closed = file.close(); !closed)
            return std::unexpected(Error::disk(closed.error()));
    }
    if (start + written == total)
        return {};
    return std::unexpected(Error::Interrupted{std::string(object_path)});
}

base::Expected<bool, Error> Launcher::verify_part(const distrib::ManifestFile& entry, const std::filesystem::path& part,
                                                  const std::filesystem::path& content) const {
    Fd in(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return std::unexpected(Error::disk_errno());
    if (auto removed = remove_any(content); !removed)
        return std::unexpected(Error::disk(removed.error()));
    Fd out(::open(content.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out)
        return std::unexpected(Error::disk_errno());

    std::optional<Error> disk;
    distrib::GunzipVerifier verifier(entry.size, entry.sha256);
    const distrib::GunzipVerifier::Sink sink = [&](std::string_view decoded) {
        if (disk)
            return;
        if (auto w = write_all(out.get(), decoded); !w)
            disk = Error::disk(w.error());
    };
    std::string buffer(READ_BUFFER, '\0');
    bool good = true;
    while (good && !disk) {
        auto n = read_some(in.get(), buffer);
        if (!n)
            return std::unexpected(Error::disk(n.error()));
        if (*n == 0)
            break;
        good = verifier.feed(std::string_view(buffer.data(), *n), sink);
    }
    if (disk)
        return std::unexpected(std::move(*disk));
    good = good && verifier.finish();
    if (disk)
        return std::unexpected(std::move(*disk));
    if (!good) {
        out = Fd();
        if (auto removed = remove_any(content); !removed)
            return std::unexpected(Error::disk(removed.error()));
        return false;
    }
    // Not flushed here: the file placed into a tree is flushed there with its mode, and the
    // repair flushes its copy.
    if (auto closed = out.close(); !closed)
        return std::unexpected(Error::disk(closed.error()));
    return true;
}

base::Expected<Fetched, Error> Launcher::fetch_object(const distrib::ManifestFile& entry,
                                                      const std::atomic<bool>& stop) const {
    const auto path = part(entry);
    const auto content = game_dir_ / "downloads" / (entry.sha256 + ".content");
    bool resumed = false;
    for (int round = 0;; ++round) {
        // 1. The resume offset.
        std::uint64_t offset = 0;
        PartLook found = look(path);
        if (found.regular && found.length <= entry.compressed_size) {
            offset = found.length;
        } else if (found.present) {
            if (auto removed = remove_any(path); !removed)
                return std::unexpected(Error::disk(removed.error()));
        }
        if (round == 0)
            resumed = offset > 0 && offset < entry.compressed_size;

        // 2. The missing bytes, if any.
        if (offset < entry.compressed_size) {
            auto got = download_into(distrib::object_path(entry.sha256), path, offset, entry.compressed_size, stop);
            if (!got)
                return std::unexpected(std::move(got.error()));
        }

        // 3-4. Decode and check, streaming from the part file.
        auto verified = verify_part(entry, path, content);
        if (!verified)
            return std::unexpected(std::move(verified.error()));
        if (*verified) {
            // Whole and checked, the object is not fetched again in this phase: how far it had
            // come need not be kept (an install of many files would keep a record a file).
            forget_reached(distrib::object_path(entry.sha256));
            return Fetched{content, round == 0 && resumed};
        }

        // 5. Other content: the part file goes; one fresh start when it had held bytes before.
        if (auto removed = remove_any(path); !removed)
            return std::unexpected(Error::disk(removed.error()));
        if (round > 0 || offset == 0)
            return std::unexpected(Error(distrib::Error(distrib::ErrorKind::ContentMismatch, entry.path)));
        forget_reached(distrib::object_path(entry.sha256));
    }
}

base::Expected<Fetched, Error> Launcher::fetch_patiently(const distrib::ManifestFile& entry,
                                                         const std::atomic<bool>& stop) const {
    const auto path = part(entry);
    std::uint32_t attempt = 0;
    for (;;) {
        std::uint64_t before = look(path).length;
        auto fetched = fetch_object(entry, stop);
        if (fetched)
            return fetched;
        // A download that made progress starts the back-off again.
        PartLook after = look(path);
        attempt = after.regular && after.length > before ? 1 : attempt + 1;
        auto delay = retry_wait(fetched.error(), attempt, RetryMode::Patient);
        if (!delay || stop.load())
            return fetched;  // a stopping worker announces no retry
        log_retry(fetched.error(), *delay);
        note_retry_at(time_->now() + *delay);
        if (!pause(*delay, &stop))
            return fetched;  // looks at the stop flag before it sleeps
    }
}

}  // namespace launcher
