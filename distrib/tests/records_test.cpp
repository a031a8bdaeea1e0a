/*
 * End-to-end tests of signed distribution records. A fixture publishes a small game tree with a
 * fresh key through the publisher; the tests then read live.json, the manifest and changelog.json
 * back with from_signed, which checks the Ed25519 signature over the exact bytes before parsing.
 * Other tests damage records, signatures and objects on disk and expect specific Error values, and
 * check that publish refuses versions and paths the launcher would refuse. They also check Ed25519
 * against fixed vectors, and cover Live version checks, Manifest::validate, Manifest::diff,
 * Changelog equality and Error display texts. Errors compare by kind and text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "base/hex.hpp"
#include "distrib/crypto.hpp"
#include "distrib/deployment.hpp"
#include "distrib/gzip.hpp"
#include "distrib/paths.hpp"
#include "distrib/records.hpp"
#include "publisher.hpp"

namespace {

namespace fs = std::filesystem;
using distrib::Changelog;
using distrib::Error;
using distrib::ErrorKind;
using distrib::Live;
using distrib::Manifest;
using distrib::ManifestFile;
using distrib::Platform;

// Reads a whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders, then sets the mode explicitly; chmod is not masked by the umask,
// so the executable bit the publisher records is the same on every machine.
void write_file(const fs::path& p, std::string_view content, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), executable ? 0755 : 0644);
}

// Turns each pair of hex digits into one byte; an odd final digit is dropped, and "" gives an
// empty vector, used for an empty message below.
std::vector<std::uint8_t> unhex(std::string_view h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A published distribution of a small game, with a fresh key per run.
class Published : public testing::Test {
protected:
    // The root folder name joins the test name and the process id, so concurrent runs and tests do
    // not share files, and remove_all first clears a previous run. The tree holds one executable
    // script, an accented file name, an empty file and two files with equal content that share one
    // object. If publish fails, the ASSERT ends SetUp with a fatal failure and the test body does
    // not run.
    void SetUp() override {
        root_ = fs::path(testing::TempDir()) /
                ("published-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        fs::remove_all(root_);
        game_ = root_ / "game";
        out_ = root_ / "out";
        write_file(game_ / "Tessal.app/Contents/MacOS/Tessal", "#!/bin/sh\necho tessal\n", true);
        write_file(game_ / "Tessal.app/Contents/Info.plist", "<plist>CFBundleExecutable Tessal</plist>");
        write_file(game_ / "Tessal.app/Contents/Resources/\u00e9t\u00e9.txt", "ete");
        write_file(game_ / "data/empty.bin", "");
        write_file(game_ / "data/copy.txt", "ete");  // same content: one object
        key_ = publisher::generate_key();
        publisher::Publication what;
        what.version = "v1.2.0";
        what.platform = Platform::MacosArm64;
        what.sequence = 42;
        what.min_launcher = "v0.1.30";
        // One changelog version with one section of two lines; the second line, "deux", is read
        // back in the first test.
        what.changelog = Changelog{{{"1.2", "2025-03-07", {{"Nouveautés", {"un", "deux"}}}}}};
        auto manifest = publisher::publish(game_, out_, key_, what);
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        manifest_ = *manifest;
    }
    void TearDown() override { fs::remove_all(root_); }

    // record reads a published file under out_; signature reads the matching signature file named
    // by signature_path, which for "live.json" is "live.sig" (see the length test).
    std::string record(std::string_view relative) const { return read_file(out_ / relative); }
    std::string signature(std::string_view relative) const {
        return read_file(out_ / distrib::signature_path(relative));
    }
    std::string manifest_json() const { return record(distrib::manifest_path("v1.2.0", Platform::MacosArm64)); }
    std::string manifest_sig() const { return signature(distrib::manifest_path("v1.2.0", Platform::MacosArm64)); }

    fs::path root_, game_, out_;
    publisher::Key key_;
    Manifest manifest_;
};

// Reads every published record back with the launcher's verifying readers. For each manifest entry
// it fetches the object stored under its digest, compares the stored length with compressed_size,
// unpacks it with its check, and compares the result with the source file. Only the script is
// marked executable.
TEST_F(Published, VerifiesWithTheLaunchersCode) {
    const auto live = Live::from_signed(record("live.json"), signature("live.json"), key_.public_key);
    ASSERT_TRUE(live.has_value()) << live.error().display();
    EXPECT_EQ(live->sequence, 42u);
    EXPECT_EQ(live->platforms.at(Platform::MacosArm64), "v1.2.0");
    EXPECT_EQ(live->min_launcher.at(Platform::MacosArm64), "v0.1.30");

    const auto manifest =
        Manifest::from_signed(manifest_json(), manifest_sig(), key_.public_key, "v1.2.0", Platform::MacosArm64);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
    EXPECT_EQ(*manifest, manifest_);
    // Five source files give five entries, even though the two files with equal content share a
    // single object.
    ASSERT_EQ(manifest->files.size(), 5u);
    for (const ManifestFile& file : manifest->files) {
        const std::string object = read_file(out_ / distrib::object_path(file.sha256));
        EXPECT_EQ(object.size(), file.compressed_size) << file.path;
        const auto content = distrib::gunzip_verified(object, file);
        ASSERT_TRUE(content.has_value()) << file.path;
        EXPECT_EQ(*content, read_file(game_ / file.path)) << file.path;
        EXPECT_EQ(file.executable, file.path == "Tessal.app/Contents/MacOS/Tessal") << file.path;
    }

    const auto changelog =
        Changelog::from_signed(record("changelog.json"), signature("changelog.json"), key_.public_key);
    ASSERT_TRUE(changelog.has_value()) << changelog.error().display();
    EXPECT_EQ(changelog->versions.at(0).sections.at(0).lines.at(1), "deux");
}

// Flips each byte of each record with three masks, and every result must be BadSignature. A JSON
// error for any flip would show that parsing ran before verification. Each record is tried size ×
// 3 times.
TEST_F(Published, AnyTamperedByteIsABadSignatureBeforeReading) {
    const Error bad(ErrorKind::BadSignature);
    const std::string live = record("live.json");
    const std::string changelog = record("changelog.json");
    const std::string manifest = manifest_json();
    for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        for (std::size_t i = 0; i < live.size(); ++i) {
            std::string t = live;
            t[i] = static_cast<char>(t[i] ^ mask);
            EXPECT_EQ(Live::from_signed(t, signature("live.json"), key_.public_key).error(), bad) << i;
        }
        for (std::size_t i = 0; i < manifest.size(); ++i) {
            std::string t = manifest;
            t[i] = static_cast<char>(t[i] ^ mask);
            EXPECT_EQ(Manifest::from_signed(t, manifest_sig(), key_.public_key, "v1.2.0", Platform::MacosArm64).error(),
                      bad)
                << i;
        }
        for (std::size_t i = 0; i < changelog.size(); ++i) {
            std::string t = changelog;
            t[i] = static_cast<char>(t[i] ^ mask);
            EXPECT_EQ(Changelog::from_signed(t, signature("changelog.json"), key_.public_key).error(), bad) << i;
        }
    }
    // White space that leaves the JSON as valid as before still breaks the signature.
    EXPECT_EQ(Live::from_signed(live + "\n", signature("live.json"), key_.public_key).error(), bad);
    EXPECT_EQ(Live::from_signed(" " + live, signature("live.json"), key_.public_key).error(), bad);
    // Through the publisher's own damage on disk.
    ASSERT_TRUE(publisher::flip_byte(out_ / "live.json", 3).has_value());
    EXPECT_EQ(Live::from_signed(record("live.json"), signature("live.json"), key_.public_key).error(), bad);
}

// A signature must be exactly 64 raw bytes and the key exactly 32; wrong lengths, hex text, a
// changed byte, an empty key and a different key all give the same BadSignature error rather than
// another kind.
TEST_F(Published, SignaturesOfTheWrongLengthOrKeyAreRefused) {
    const std::string live = record("live.json");
    const std::string sig = signature("live.json");
    const publisher::Key other = publisher::generate_key();
    const std::vector<std::uint8_t> short_key(key_.public_key.begin(), key_.public_key.end() - 1);
    std::string flipped_sig = sig;
    // Index 63 is the last byte of a 64-byte signature.
    flipped_sig[63] = static_cast<char>(flipped_sig[63] ^ 0x01);
    const struct {
        const char* name;
        std::string signature;
        std::vector<std::uint8_t> key;
    } cases[] = {
        {"63 bytes", sig.substr(0, 63), {key_.public_key.begin(), key_.public_key.end()}},
        {"65 bytes", sig + '\0', {key_.public_key.begin(), key_.public_key.end()}},
        {"empty", "", {key_.public_key.begin(), key_.public_key.end()}},
        {"hexadecimal", base::hex(sig), {key_.public_key.begin(), key_.public_key.end()}},
        {"last byte changed", flipped_sig, {key_.public_key.begin(), key_.public_key.end()}},
        {"other key", sig, {other.public_key.begin(), other.public_key.end()}},
        {"31-byte key", sig, short_key},
        {"no key", sig, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Live::from_signed(live, c.signature, c.key).error(), Error(ErrorKind::BadSignature)) << c.name;

    // The same cuts made on disk by the publisher.
    ASSERT_TRUE(publisher::set_length(out_ / "live.sig", 63).has_value());
    EXPECT_FALSE(Live::from_signed(live, signature("live.json"), key_.public_key).has_value());
    ASSERT_TRUE(publisher::set_length(out_ / "live.sig", 65).has_value());
    EXPECT_EQ(signature("live.json").size(), 65u);
    EXPECT_EQ(Live::from_signed(live, signature("live.json"), key_.public_key).error(), Error(ErrorKind::BadSignature));
}

// publish_under_version stores the v1.2.0 manifest under the v1.3.0 path. Its signature still
// matches its bytes, so from_signed gets past verification and refuses it by comparing the version
// and platform inside with those asked for. The error carries the record's own
// "v1.2.0-macos-arm64".
TEST_F(Published, AManifestUnderAnotherVersionIsUnexpected) {
    ASSERT_TRUE(publisher::publish_under_version(out_, "v1.2.0", Platform::MacosArm64, "v1.3.0").has_value());
    const std::string path = distrib::manifest_path("v1.3.0", Platform::MacosArm64);
    const auto m =
        Manifest::from_signed(record(path), signature(path), key_.public_key, "v1.3.0", Platform::MacosArm64);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), Error(ErrorKind::UnexpectedManifest, "v1.2.0-macos-arm64"));

    const auto other_platform =
        Manifest::from_signed(manifest_json(), manifest_sig(), key_.public_key, "v1.2.0", Platform::LinuxAarch64);
    EXPECT_EQ(other_platform.error(), Error(ErrorKind::UnexpectedManifest, "v1.2.0-macos-arm64"));
}

// corrupt_object changes an object but keeps its length, so only the content check in
// gunzip_verified catches it, reporting ContentMismatch with the entry's path.
TEST_F(Published, ACorruptedObjectKeepsItsLengthButFailsItsCheck) {
    const ManifestFile& file = manifest_.files.front();
    const auto object = publisher::corrupt_object(out_, file.sha256);
    ASSERT_TRUE(object.has_value()) << object.error();
    const std::string data = read_file(*object);
    EXPECT_EQ(data.size(), file.compressed_size);
    EXPECT_EQ(distrib::gunzip_verified(data, file).error(), Error(ErrorKind::ContentMismatch, file.path));
}

// Each refusal uses its own source folder and the same output folder. The refused inputs are a
// version without a leading v, a ':' in a file name, two names that differ only by case, and a
// symbolic link.
TEST(Publisher, RefusesWhatTheLauncherWouldRefuse) {
    const fs::path root = fs::path(testing::TempDir()) / ("publisher-refusals-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const publisher::Key key = publisher::generate_key();
    publisher::Publication what;
    what.version = "v1.0.0";

    write_file(root / "ok/a.txt", "a");
    // The version is set back to "v1.0.0" right after, so the later cases fail only for their
    // paths.
    what.version = "1.0.0";
    EXPECT_FALSE(publisher::publish(root / "ok", root / "out", key, what).has_value());
    what.version = "v1.0.0";

    write_file(root / "colon/a:b.txt", "a");
    EXPECT_FALSE(publisher::publish(root / "colon", root / "out", key, what).has_value());

    write_file(root / "case/A.txt", "a");
    write_file(root / "case/a.txt", "b");
    const auto clash = publisher::publish(root / "case", root / "out", key, what);
    ASSERT_FALSE(clash.has_value());
    // "chemin en double" is the DuplicatePath display text, so the clash is reported as a
    // duplicate path.
    EXPECT_NE(clash.error().find("chemin en double"), std::string::npos) << clash.error();

    write_file(root / "link/a.txt", "a");
    fs::create_symlink("a.txt", root / "link/b.txt");
    EXPECT_FALSE(publisher::publish(root / "link", root / "out", key, what).has_value());
    fs::remove_all(root);
}

// development_key is called before the skip, so it must work in release builds too; only the
// comparison with the built-in public key is skipped.
TEST(Publisher, TheDevelopmentKeyIsTheDefaultKey) {
    const publisher::Key dev = publisher::development_key();
    if (!distrib::deployment::DEVELOPMENT_KEY)
        GTEST_SKIP() << "built with a release key";
    EXPECT_EQ(dev.public_key, distrib::deployment::PUBLIC_KEY);
}

// For each vector, verification must accept the given signature and refuse it once a byte is
// appended to the message. The key derived from the seed must give the listed public key, and
// since Ed25519 signing is deterministic, sign must give the listed signature byte for byte.
TEST(Ed25519, Rfc8032TestVectors) {
    const struct {
        const char* secret;
        const char* public_key;
        const char* message;
        const char* signature;
    } vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
         "28dc027beceea1ec40a"},
        {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
         "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
         "80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac"
         "17ad9bef1177331a704"},
    };
    for (const auto& v : vectors) {
        const auto public_key = unhex(v.public_key);
        const std::string message = bytes(unhex(v.message));
        const std::string signature = bytes(unhex(v.signature));
        EXPECT_TRUE(distrib::ed25519_verify(public_key, message, signature)) << v.public_key;
        EXPECT_FALSE(distrib::ed25519_verify(public_key, message + "x", signature)) << v.public_key;
        const auto key = publisher::key_from_seed(unhex(v.secret));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(base::hex(key->public_key), v.public_key);
        EXPECT_EQ(base::hex(publisher::sign(*key, message)), v.signature);
    }
}

// Builds a Live with sequence 1; min_launcher is empty unless given.
Live live_with(std::map<Platform, std::string> platforms, std::map<Platform, std::string> min_launcher = {}) {
    return Live{1, std::move(platforms), std::move(min_launcher)};
}

// from_signed checks every version string after parsing. Entries are visited in map order, which
// is Platform order, and platforms come before min_launcher. In "platform order" the Windows entry
// is inserted first, but "bad-l" is reported because linux-x86-64 sorts before windows-x86-64.
TEST(LiveFromSigned, ChecksEveryVersionInPlatformOrder) {
    const publisher::Key key = publisher::generate_key();
    const struct {
        const char* name;
        Live live;
        std::optional<Error> error;
    } cases[] = {
        {"valid", live_with({{Platform::MacosArm64, "v1.0.0"}}, {{Platform::MacosArm64, "v0.1.0-rc.1"}}), {}},
        {"no leading v", live_with({{Platform::MacosArm64, "1.2.3"}}), Error(ErrorKind::BadVersion, "1.2.3")},
        {"platform order", live_with({{Platform::WindowsX86_64, "bad-w"}, {Platform::LinuxX86_64, "bad-l"}}),
         Error(ErrorKind::BadVersion, "bad-l")},
        {"platforms before min_launcher",
         live_with({{Platform::LinuxAarch64, "bad-p"}}, {{Platform::MacosArm64, "bad-m"}}),
         Error(ErrorKind::BadVersion, "bad-p")},
        {"min_launcher", live_with({{Platform::MacosArm64, "v1.0.0"}}, {{Platform::MacosArm64, "v0.1"}}),
         Error(ErrorKind::BadVersion, "v0.1")},
    };
    for (const auto& c : cases) {
        // Each case is written and freshly signed, so the signature always matches and only the
        // version checks can refuse it.
        const std::string json = distrib::record::write(c.live);
        const auto live = Live::from_signed(json, publisher::sign(key, json), key.public_key);
        if (c.error)
            EXPECT_EQ(live.error(), *c.error) << c.name;
        else
            EXPECT_EQ(live, c.live) << c.name;
    }
    // A validly signed text naming an unknown platform fails at parsing, as JsonFailure carrying
    // the reader's message, not as BadSignature.
    const std::string unknown = R"({"sequence":1,"platforms":{"linux-x86_64":"v1.0.0"}})";
    const auto refused = Live::from_signed(unknown, publisher::sign(key, unknown), key.public_key);
    EXPECT_EQ(refused.error().kind, ErrorKind::JsonFailure);
    EXPECT_TRUE(refused.error().text.starts_with("unknown variant `linux-x86_64`")) << refused.error().text;
}

// Builds an entry whose digest is 64 copies of one character, with both sizes set to 1.
ManifestFile file(std::string path, char digest = 'a', bool executable = false) {
    return ManifestFile{std::move(path), std::string(64, digest), 1, 1, executable};
}

// One path of two million components: refused for its length, before any look at its folders.
const std::string DEEP_PATH = [] {
    std::string path;
    // Two million "a/" plus a final "a" gives 4,000,001 characters.
    for (int i = 0; i < 2'000'000; ++i)
        path += "a/";
    return path + "a";
}();

// "bad version" holds both a bad version and "../x", and reports BadVersion, so the version is
// checked before the paths. A digest must be 64 lowercase hex characters. Paths clash when they
// are equal after case folding, including accented letters, and the later one is reported as
// written. FileAndDir reports the file path in folded form, as "lib/x" from "LIB/x".
TEST(ManifestValidate, Table) {
    const struct {
        const char* name;
        Manifest manifest;
        std::optional<Error> error;
    } cases[] = {
        {"valid", {"v1.0.0", Platform::MacosArm64, 1, {file("a/b"), file("a/c"), file("A/d")}}, {}},
        {"empty", {"v1.0.0-beta", Platform::MacosArm64, 1, {}}, {}},
        {"bad version", {"v1.0", Platform::MacosArm64, 1, {file("../x")}}, Error(ErrorKind::BadVersion, "v1.0")},
        {"refused path",
         {"v1.0.0", Platform::MacosArm64, 1, {file("a"), file("b/../c")}},
         Error(ErrorKind::RefusedPath, "b/../c")},
        {"upper-case digest",
         {"v1.0.0", Platform::MacosArm64, 1, {ManifestFile{"a", std::string(63, 'a') + "A", 1, 1, false}}},
         Error(ErrorKind::BadHash, std::string(63, 'a') + "A")},
        {"short digest",
         {"v1.0.0", Platform::MacosArm64, 1, {ManifestFile{"a", "abc", 1, 1, false}}},
         Error(ErrorKind::BadHash, "abc")},
        {"digest not hex",
         {"v1.0.0", Platform::MacosArm64, 1, {ManifestFile{"a", std::string(64, 'g'), 1, 1, false}}},
         Error(ErrorKind::BadHash, std::string(64, 'g'))},
        {"exact duplicate",
         {"v1.0.0", Platform::MacosArm64, 1, {file("x/a"), file("x/a", 'b')}},
         Error(ErrorKind::DuplicatePath, "x/a")},
        {"duplicate by case",
         {"v1.0.0", Platform::MacosArm64, 1, {file("Data/File.txt"), file("data/FILE.txt")}},
         Error(ErrorKind::DuplicatePath, "data/FILE.txt")},
        {"duplicate by accented case",
         {"v1.0.0", Platform::MacosArm64, 1, {file("\u00e9t\u00e9.txt"), file("\u00c9T\u00c9.txt")}},
         Error(ErrorKind::DuplicatePath, "\u00c9T\u00c9.txt")},
        {"file and folder",
         {"v1.0.0", Platform::MacosArm64, 1, {file("a/b"), file("a/b/c")}},
         Error(ErrorKind::FileAndDir, "a/b")},
        {"file and folder by case",
         {"v1.0.0", Platform::MacosArm64, 1, {file("Lib/X/y.dat"), file("LIB/x")}},
         Error(ErrorKind::FileAndDir, "lib/x")},
        {"deep ancestor",
         {"v1.0.0", Platform::MacosArm64, 1, {file("a"), file("a/b/c/d")}},
         Error(ErrorKind::FileAndDir, "a")},
        // "-" and "." sort before "/": names that extend the file's stand between it and its folder.
        {"ancestor behind longer names",
         {"v1.0.0", Platform::MacosArm64, 1, {file("a/b/c"), file("a-b"), file("a.b"), file("a"), file("a!")}},
         Error(ErrorKind::FileAndDir, "a")},
        {"names that only extend a file",
         {"v1.0.0", Platform::MacosArm64, 1, {file("a"), file("a-b/c"), file("a.b/c"), file("ab/c")}},
         {}},
        {"two million components",
         {"v1.0.0", Platform::MacosArm64, 1, {file(DEEP_PATH)}},
         Error(ErrorKind::RefusedPath, DEEP_PATH)},
    };
    for (const auto& c : cases) {
        // On success the streamed display() is only evaluated if the expectation fails.
        const auto result = c.manifest.validate();
        if (c.error)
            EXPECT_EQ(result.error(), *c.error) << c.name;
        else
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
    }
}

// Turns a list of entry pointers into their paths, for comparison with the expected lists.
std::vector<std::string> paths_of(const std::vector<const ManifestFile*>& files) {
    std::vector<std::string> out;
    for (const ManifestFile* f : files)
        out.push_back(f->path);
    return out;
}

// The same for lists of path pointers.
std::vector<std::string> paths_of(const std::vector<const std::string*>& paths) {
    std::vector<std::string> out;
    for (const std::string* p : paths)
        out.push_back(*p);
    return out;
}

// changed holds target entries whose path is new or whose digest differs, in target order; removed
// holds installed paths missing from the target, in installed order. mode_changed holds entries
// with an equal digest whose executable flag differs. A changed digest on "mode" counts as changed
// only. Paths match case-sensitively, and sizes are ignored.
TEST(ManifestDiff, Table) {
    using V = std::vector<std::string>;
    const Manifest installed{
        "v1.0.0",
        Platform::MacosArm64,
        1,
        {file("keep"), file("digest", 'a'), file("mode", 'c', false), file("old", 'd'), file("Case", 'e')}};
    const struct {
        const char* name;
        std::vector<ManifestFile> target;
        V changed, removed, mode_changed;
    } cases[] = {
        {"same", installed.files, {}, {}, {}},
        {"digest changed",
         {file("keep"), file("digest", 'b'), file("mode", 'c'), file("old", 'd'), file("Case", 'e')},
         {"digest"},
         {},
         {}},
        {"mode changed",
         {file("keep"), file("digest"), file("mode", 'c', true), file("old", 'd'), file("Case", 'e')},
         {},
         {},
         {"mode"}},
        {"moved",
         {file("keep"), file("digest"), file("mode", 'c'), file("new", 'd'), file("Case", 'e')},
         {"new"},
         {"old"},
         {}},
        {"paths compare case-sensitively",
         {file("keep"), file("digest"), file("mode", 'c'), file("old", 'd'), file("case", 'e')},
         {"case"},
         {"Case"},
         {}},
        {"digest and mode changed", {file("mode", 'z', true)}, {"mode"}, {"keep", "digest", "old", "Case"}, {}},
        {"empty target", {}, {}, {"keep", "digest", "mode", "old", "Case"}, {}},
        // Sizes are not compared.
        {"size only",
         {ManifestFile{"keep", std::string(64, 'a'), 99, 98, false}, file("digest"), file("mode", 'c'),
          file("old", 'd'), file("Case", 'e')},
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        const Manifest target{"v1.1.0", Platform::MacosArm64, 1, c.target};
        const distrib::ManifestDiff d = Manifest::diff(installed, target);
        EXPECT_EQ(paths_of(d.changed), c.changed) << c.name;
        EXPECT_EQ(paths_of(d.removed), c.removed) << c.name;
        EXPECT_EQ(paths_of(d.mode_changed), c.mode_changed) << c.name;
        // changed points into target.files, so the target manifest must outlive the diff.
        for (const ManifestFile* f : d.changed)
            EXPECT_TRUE(f >= target.files.data() && f < target.files.data() + target.files.size());
    }
    // Diffing from an empty manifest lists every target file as changed.
    const distrib::ManifestDiff none = Manifest::diff(Manifest{}, installed);
    EXPECT_EQ(none.changed.size(), installed.files.size());
}

// from_signed accepts an empty version list, does not check the contents of a Version ("" and
// "hier" pass), and skips unknown keys. Version equality reaches down to individual section lines.
TEST(ChangelogFromSigned, AcceptsEmptyAndComparesVersions) {
    const publisher::Key key = publisher::generate_key();
    const std::string empty = R"({"versions":[]})";
    const auto changelog = Changelog::from_signed(empty, publisher::sign(key, empty), key.public_key);
    ASSERT_TRUE(changelog.has_value());
    EXPECT_TRUE(changelog->versions.empty());
    const std::string odd = R"({"versions":[{"number":"","date":"hier","sections":[]}],"extra":1})";
    EXPECT_TRUE(Changelog::from_signed(odd, publisher::sign(key, odd), key.public_key).has_value());

    const distrib::Version a{"1.0", "2025-01-01", {{"T", {"x"}}}};
    distrib::Version b = a;
    EXPECT_EQ(a, b);
    b.sections[0].lines[0] = "y";
    EXPECT_NE(a, b);
}

// Each ErrorKind has a fixed French text, with its detail put in place; an io error shows "io: "
// and the system message. fmt::format of an Error gives the same text as display().
TEST(DistribError, DisplayTexts) {
    const struct {
        Error error;
        const char* text;
    } cases[] = {
        {Error(std::make_error_code(std::errc::no_such_file_or_directory)), "io: No such file or directory"},
        {Error(ErrorKind::JsonFailure, "missing field `x`"), "json: missing field `x`"},
        {Error(ErrorKind::BadSignature), "signature invalide"},
        {Error(ErrorKind::BadKey), "clé ed25519 invalide"},
        {Error(ErrorKind::BadVersion, "1.2"), "version invalide : 1.2"},
        {Error(ErrorKind::RefusedPath, "a/../b"), "chemin refusé : a/../b"},
        {Error(ErrorKind::BadHash, "AB"), "empreinte invalide : AB"},
        {Error(ErrorKind::DuplicatePath, "A"), "chemin en double : A"},
        {Error(ErrorKind::FileAndDir, "a"), "chemin à la fois fichier et dossier : a"},
        {Error(ErrorKind::ContentMismatch, "p"), "contenu différent du manifeste : p"},
        {Error(ErrorKind::UnexpectedManifest, "v1.0.0-linux-x86_64"), "manifeste inattendu : v1.0.0-linux-x86_64"},
        {Error(ErrorKind::RefusedSymlink, "l"), "lien symbolique refusé : l"},
        {Error(ErrorKind::ExistsDifferent, "f"), "f existe déjà avec un autre contenu"},
        {Error(ErrorKind::BadServer, "s"), "serveur invalide : s"},
        {Error(ErrorKind::NoSourceFiles, "d"), "aucun fichier sous d dans le manifeste source"},
        {Error(ErrorKind::MissingFromManifest, "m"), "m manque au manifeste"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

}  // namespace
