// The resumable download of one object, end to end over 127.0.0.1: the engine fetches a known
// gzip object into its part file while a listener answers each connection with the input's next
// answer, raw (status lines, headers, Range answers, chunked or cut bodies, redirects), and
// closes it.
//
// Input: byte 0 picks what lies at the part file's path before the fetch (nothing, a prefix of
// the object, other bytes, more bytes than the object, a folder, a symbolic link to a file
// outside the game folder), byte 1 how long it is (a share of the object's size), and the rest
// is the answers, split at lines "%%". In an answer, {offset} is the request's Range start (0
// without one), {rest}/{restlen} the object from there and its length ({resthex} in hexadecimal,
// for a chunk), {cut} the first half of
// {rest}, {whole}/{wholelen} the whole object, {total} and {last} its size and last offset.
//
// Properties: the fetch ends; nothing is written outside the downloads folder (the linked file
// keeps its bytes, no other file appears); the part file is never longer than the object; a
// content handed back is the object's; and whatever was left, the part file resumes: a fetch
// against an honest server then gives the object's content.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "distrib/crypto.hpp"
#include "launcher/engine.hpp"
#include "loopback.hpp"
#include "publisher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view SEPARATOR = "\n%%\n";
constexpr std::string_view OUTSIDE_TEXT = "outside the game folder";

struct Object {
    std::string content;
    std::string gz;
    distrib::ManifestFile entry;

    Object() {
        for (int i = 0; i < 400; ++i)
            content += "ligne " + std::to_string(i * 7919 % 1000) + (i % 3 ? " forge\n" : " cascade\n");
        gz = publisher::gzip(content);
        entry.path = "Contents/Resources/data.bin";
        entry.sha256 = distrib::sha256_hex(content);
        entry.size = content.size();
        entry.compressed_size = gz.size();
    }
};

const Object& object() {
    static const Object made;
    return made;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The Range start of a request head ("Range: bytes=N-"), 0 without one.
std::uint64_t range_start(const std::string& head) {
    const auto at = head.find("\r\nRange: bytes=");
    if (at == std::string::npos)
        return 0;
    return std::strtoull(head.c_str() + at + 15, nullptr, 10);
}

// The answer with its placeholders filled for a request starting at `offset`.
std::string filled(std::string_view answer, std::uint64_t offset) {
    const std::string& gz = object().gz;
    const std::string rest = offset < gz.size() ? gz.substr(offset) : std::string();
    const std::pair<std::string_view, std::string> values[] = {
        {"{offset}", std::to_string(offset)},
        {"{restlen}", std::to_string(rest.size())},
        {"{resthex}", fmt::format("{:x}", rest.size())},
        {"{rest}", rest},
        {"{cut}", rest.substr(0, rest.size() / 2)},
        {"{wholelen}", std::to_string(gz.size())},
        {"{whole}", gz},
        {"{total}", std::to_string(gz.size())},
        {"{last}", std::to_string(gz.size() - 1)},
    };
    std::string out;
    for (std::size_t i = 0; i < answer.size();) {
        bool replaced = false;
        for (const auto& [name, value] : values)
            if (answer.substr(i, name.size()) == name) {
                out += value;
                i += name.size();
                replaced = true;
                break;
            }
        if (!replaced)
            out += answer[i++];
    }
    return out;
}

// An honest server: the object, or its tail for a Range.
std::string honest(const std::string& head) {
    const std::uint64_t offset = range_start(head);
    if (offset == 0)
        return filled("HTTP/1.1 200 OK\r\nContent-Length: {wholelen}\r\n\r\n{whole}", 0);
    return filled(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {offset}-{last}/{total}\r\n"
        "Content-Length: {restlen}\r\n\r\n{rest}",
        offset);
}

// One folder per process: root/outside.txt beside root/game.
const fs::path& root() {
    static const fs::path folder = [] {
        auto f = fs::temp_directory_path() / ("object_download_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// What lies at the part file's path before the fetch.
void place_part(const fs::path& part, std::uint8_t kind, std::uint8_t share) {
    const std::string& gz = object().gz;
    const std::size_t length = gz.size() * share / 255;
    switch (kind % 6) {
        case 0:
            break;
        case 1:
            write_file(part, gz.substr(0, length));
            break;
        case 2:
            write_file(part, std::string(length, 'x'));
            break;
        case 3:
            write_file(part, gz + std::string(length + 1, 'x'));
            break;
        case 4:
            fs::create_directories(part / "inside");
            break;
        default:
            fs::create_symlink(root() / "outside.txt", part);
            break;
    }
}

// Every file under the root is the linked file, the part file or the content file.
bool only_expected_files(const fs::path& downloads) {
    const std::string digest = object().entry.sha256;
    for (const auto& item : fs::recursive_directory_iterator(root())) {
        const fs::path& path = item.path();
        if (item.is_symlink())
            return false;
        if (item.is_directory() && (path == root() / "game" || path == downloads))
            continue;
        if (path == root() / "outside.txt" || path == downloads / (digest + ".part") ||
            path == downloads / (digest + ".content"))
            continue;
        return false;
    }
    return true;
}

launcher::Tuning tuning() {
    launcher::Tuning t;
    t.pace = 0ns;
    t.connect_timeout = 2s;
    t.head_timeout = 1s;
    t.silence = 1s;
    t.body_grace = 1s;
    return t;
}

// One fetch while the listener answers with `answer_for`.
std::expected<launcher::Fetched, launcher::Error> fetch(
    const launcher::Launcher& engine, const fuzz_loopback::Listener& listener,
    const std::function<std::string(const std::string&)>& answer_for) {
    std::atomic<bool> done = false;
    std::thread server([&] { fuzz_loopback::answer_until(listener, done, answer_for); });
    const std::atomic<bool> stop = false;
    auto fetched = engine.fetch_object(object().entry, stop);
    done = true;
    server.join();
    return fetched;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    static const fuzz_loopback::Listener listener;
    const fs::path game = root() / "game";
    const fs::path downloads = game / "downloads";
    fs::remove_all(game);
    fs::create_directories(downloads);
    write_file(root() / "outside.txt", OUTSIDE_TEXT);
    const launcher::Launcher engine(listener.url(), game, distrib::Platform::MacosArm64,
                                    std::vector<std::uint8_t>(32, 0), tuning());
    const fs::path part = engine.part(object().entry);
    place_part(part, data[0], data[1]);

    std::vector<std::string_view> answers;
    for (std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);;) {
        const auto end = rest.find(SEPARATOR);
        answers.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + SEPARATOR.size());
    }
    std::size_t next = 0;
    const auto hostile = [&](const std::string& head) {
        // Past the input's answers, connections are closed unanswered.
        return next < answers.size() ? filled(answers[next++], range_start(head)) : std::string();
    };

    auto fetched = fetch(engine, listener, hostile);
    struct stat st {};
    if (read_file(root() / "outside.txt") != OUTSIDE_TEXT || !only_expected_files(downloads) ||
        (::lstat(part.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > object().gz.size())))
        __builtin_trap();
    if (fetched && read_file(fetched->content) != object().content)
        __builtin_trap();

    // Whatever the hostile server left, an honest one completes the object.
    auto resumed = fetch(engine, listener, honest);
    if (!resumed || read_file(resumed->content) != object().content || !only_expected_files(downloads))
        __builtin_trap();
    return 0;
}
