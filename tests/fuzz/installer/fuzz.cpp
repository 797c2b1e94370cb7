// The installer's outside input: the version index, and archive entries
// (names, modes, links) unpacked into a fresh directory. The first byte picks
// the reader. Entries are built into a real zip from the input, so the
// checks are reached without the fuzzer having to forge the zip format:
//   entry := kind(1) mode(2, big-endian) name-length(1) name content-length(1) content
// kind: 0 file, 1 symlink (content is the target), 2 directory.

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/src/install/installer.hpp"
#include "cli/src/util/url.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Turns fuzz input into either a zip that is unpacked and then inspected on disk, or index text
// whose chosen download is checked. For a zip, the bytes become entries, libzip writes them to
// memory, and the extractor's output is walked for modes, links and stray files. Both paths ignore
// a refusal by the installer and judge only what it accepted. The scratch directory and umask are
// set once, before either path runs.
struct Entry {
  std::uint8_t kind = 0;
  std::uint16_t mode = 0;
  std::string name;
  std::string content;
};

std::vector<Entry> read_entries(std::string_view in) {
  std::vector<Entry> entries;
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    // take() moves `at` by the full n even when fewer bytes remain, so the start is clamped here;
    // substr throws when it starts past the end.
    std::string_view part = in.substr(std::min(at, in.size()), n);
    at += n;
    return part;
  };
  while (at + 4 <= in.size() && entries.size() < 16) {
    Entry e;
    e.kind = static_cast<std::uint8_t>(in[at]) % 3;
    // The unsigned casts stop a byte above 0x7F from sign-extending into the other half. Bytes 01
    // ED give 0x01ED, which is 0755.
    e.mode = static_cast<std::uint16_t>((static_cast<unsigned char>(in[at + 1]) << 8) |
                                        static_cast<unsigned char>(in[at + 2]));
    std::size_t name_length = static_cast<unsigned char>(in[at + 3]);
    at += 4;
    e.name = take(name_length);
    // Input that ends after the name still makes an entry, with empty content.
    std::size_t content_length = at < in.size() ? static_cast<unsigned char>(in[at]) : 0;
    ++at;
    e.content = take(content_length);
    entries.push_back(std::move(e));
  }
  return entries;
}

// The entries as zip bytes; nothing when libzip refuses one of them.
std::optional<std::string> make_zip(const std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return std::nullopt;
  // The archive takes over one reference and drops it on close or discard; this extra one keeps
  // the buffer alive to be read back below.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  bool ok = archive != nullptr;
  for (const auto& e : entries) {
    if (!ok) break;
    std::string name = e.kind == 2 && !e.name.ends_with('/') ? e.name + "/" : e.name;
    if (name.empty()) continue;
    // The content is not copied, and libzip reads it only in zip_close, so `entries` must stay
    // unchanged until then.
    zip_source_t* content = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
    zip_int64_t index = content ? zip_file_add(archive, name.c_str(), content, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      // zip_file_add owns the source only when it succeeds. The refused entry is skipped and the
      // others are still written.
      if (content) zip_source_free(content);
      continue;
    }
    // Stored, not deflated: compression would cost more than the checks.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    mode_t type = e.kind == 1 ? S_IFLNK : e.kind == 2 ? S_IFDIR : S_IFREG;
    // Without permission bits the type is dropped too, so the extractor also meets entries with no
    // Unix mode. A link with mode 0777 becomes 0120777, stored in the upper 16 bits.
    mode_t mode = e.mode & 07777 ? (type | (e.mode & 07777)) : 0;
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
  }
  if (archive && zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it has to be discarded.
    zip_discard(archive);
    ok = false;
  }
  std::optional<std::string> bytes;
  if (ok && zip_source_open(buffer) == 0) {
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(std::max<zip_int64_t>(size, 0)), '\0');
    if (size >= 0 && zip_source_read(buffer, out.data(), out.size()) == size) bytes = std::move(out);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// Below `root` lexically, after "." and ".." are resolved.
bool lexically_inside(const fs::path& path, const fs::path& root) {
  // With root /w/r, the path /w/r/a/../../b normalises to /w/b and gives "../b", which is outside.
  // The root itself gives "." and counts as inside.
  auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// What an unpacked install may hold: files and directories within 0755,
// links that stay inside, nothing written beside the directory.
void check_unpacked(const fs::path& root, const fs::path& beside) {
  // The iterator does not follow directory links by default, so each link is examined as a link.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    fuzz::expect(::lstat(it->path().c_str(), &st) == 0, "an unpacked entry vanished");
    if (S_ISLNK(st.st_mode)) {
      fs::path target = fs::read_symlink(it->path());
      fuzz::expect(target.is_relative() && lexically_inside(it->path().parent_path() / target, root),
                   "a link that points outside the install");
      std::error_code ec;
      // The lexical check cannot see a target that passes through another link, so the path is
      // also resolved on disk. One that cannot be resolved, such as a loop, is skipped.
      fs::path resolved = fs::weakly_canonical(it->path(), ec);
      if (!ec) fuzz::expect(lexically_inside(resolved, fs::canonical(root)), "a link chain that leaves the install");
    } else if (S_ISREG(st.st_mode)) {
      // Mode 0775 leaves 020 here and fails, as do the setuid, setgid and sticky bits.
      fuzz::expect((st.st_mode & 07777 & ~0755) == 0, "a file mode beyond 0755");
    } else {
      fuzz::expect(S_ISDIR(st.st_mode), "an unpacked entry that is no file, link or directory");
    }
  }
  fuzz::expect(fs::is_empty(beside), "an entry written beside the install");
}

void unpack(std::string_view input) {
  auto bytes = make_zip(read_entries(input));
  if (!bytes) return;
  const fs::path work = fuzz::scratch_dir() / "install";
  fs::remove_all(work);
  const fs::path root = work / "chrome-build";
  const fs::path beside = work / "beside";
  fs::create_directories(root);
  fs::create_directories(beside);
  (void)install::extract_zip(*bytes, root);
  check_unpacked(root, beside);
  fs::remove_all(work);
}

void index(std::string_view text) {
  install::InstallSettings settings;
  settings.index_url = "https://index.example.test/versions.json";
  auto target = install::read_download_target(text, settings);
  if (!target) return;
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character.
  fuzz::expect(target->version.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
               "a version that is no plain directory name");
  auto archive = url::parse(target->url);
  fuzz::expect(archive && archive->scheme == "https" && archive->host == "index.example.test",
               "an archive off the index's host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    ::umask(022);
    fuzz::scratch_dir();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  std::string_view rest = fuzz::text_of(data + 1, size - 1);
  if (data[0] & 1) unpack(rest);
  else index(rest);
  return 0;
}
