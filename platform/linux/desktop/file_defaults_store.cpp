/*
 * Holds typed settings in memory and mirrors them to one JSON file. `load` fills `values_` with
 * the entries it can type and `unknown_` with the text of the others, and sets `keepAside_` when
 * the file as a whole is unusable. `set` and `remove` edit copies of both maps and pass them to
 * `commit`, which builds the text, hands it to `write` and adopts the copies only after that
 * succeeded. A failure therefore leaves the values in memory as they were, with the reason in
 * `error_`.
 */
#include "platform/linux/desktop/file_defaults_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

namespace korvane {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Type tags of the file's entries: {"<key>": {"<tag>": <value>}}.
constexpr const char* kDataTag = "data";
// The tags are part of the file format: with another spelling, entries already on disk would read
// as unknown.
constexpr const char* kStringTag = "string";
constexpr const char* kBoolTag = "bool";
constexpr const char* kDoubleTag = "double";
constexpr const char* kIntegerTag = "integer";
constexpr const char* kDictionaryTag = "dictionary";

// A name no write would pick: mkstemp fills in the X's.
constexpr std::string_view kTemporaryPattern = ".defaults.json.XXXXXX";
// Must stay the part of the pattern before its X's, since `removeLeftovers` knows temporary files
// by this prefix and the pattern's length.
constexpr std::string_view kTemporaryPrefix = ".defaults.json.";
// As the kernel's own limit for one path.
constexpr int kMaxLinks = 40;
// Enough kept files for anyone; beyond this something else is wrong.
constexpr int kMaxKeptAside = 1000;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters of six bits each. One or two bytes left over are filled up
// with zero bits and marked with '=': 00 01 gives n = 0x000100, the sextets 0, 0 and 4, and so
// "AAE=".
std::string base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      out += kBase64Alphabet[n >> shift & 0x3F];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2)
      n |= uint32_t{bytes[i + 1]} << 8;
    out += kBase64Alphabet[n >> 18 & 0x3F];
    out += kBase64Alphabet[n >> 12 & 0x3F];
    out += rest == 2 ? kBase64Alphabet[n >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// Strict: canonical padding only, no white space.
std::optional<Bytes> base64Decode(std::string_view text) {
  // Empty text passes and decodes to no bytes, which is how an empty data value comes back.
  if (text.size() % 4 != 0)
    return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    uint32_t n = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Stays 0 for '=', so n holds 24 aligned bits however much padding there is.
      uint32_t sextet = 0;
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != text.size() || j < 2)
          return std::nullopt;
        ++padding;
      } else {
        if (padding > 0)
          return std::nullopt;
        const auto at = kBase64Alphabet.find(c);
        if (at == std::string_view::npos)
          return std::nullopt;
        sextet = static_cast<uint32_t>(at);
      }
      n = n << 6 | sextet;
    }
    // The high byte is data in every group; one '=' drops the lowest byte and two drop the lower
    // two. "AB==" gives n = 0x001000, whose low 16 bits are not zero, so it is refused, while
    // "AA==" gives the single byte 00.
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (padding < 2)
      out.push_back(static_cast<uint8_t>(n >> 8 & 0xFF));
    if (padding < 1)
      out.push_back(static_cast<uint8_t>(n & 0xFF));
    // Bits that padding drops must be zero, or two texts would mean the same bytes.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
      return std::nullopt;
    }
  }
  return out;
}

// An entry needs exactly one tag and a value of the JSON type that goes with it. A double may be
// written without a fraction, but an integer may not have one. An empty result makes `load` keep
// the entry's text instead of dropping it.
std::optional<DefaultsStore::Value> fromJson(const Json& entry) {
  if (!entry.is_object() || entry.size() != 1)
    return std::nullopt;
  const auto first = entry.begin();
  const std::string& tag = first.key();
  const Json& value = first.value();
  if (tag == kDataTag && value.is_string()) {
    if (auto bytes = base64Decode(value.get_ref<const std::string&>()))
      return *bytes;
  } else if (tag == kStringTag && value.is_string()) {
    return value.get<std::string>();
  } else if (tag == kBoolTag && value.is_boolean()) {
    return value.get<bool>();
  } else if (tag == kDoubleTag && value.is_number()) {
    // 1e999 reads as infinity, which no write could store again.
    if (const auto number = value.get<double>(); std::isfinite(number))
      return number;
  } else if (tag == kIntegerTag && value.is_number_integer()) {
    // The parser holds large positive numbers as unsigned, so 9223372036854775808 is an integer
    // here too and would turn negative in the conversion.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{INT64_MAX})
      return {};
    return value.get<int64_t>();
  } else if (tag == kDictionaryTag && value.is_object()) {
    DefaultsStore::StringMap map;
    for (const auto& [k, v] : value.items()) {
      // One value that is not text makes the whole dictionary unknown; leaving out just that key
      // would lose it on the next write.
      if (!v.is_string())
        return std::nullopt;
      map.emplace(k, v.get<std::string>());
    }
    return map;
  }
  return std::nullopt;
}

// The inverse of `fromJson`, with one overload for each type. The doubled braces matter: they make
// an object with one member, where single ones would make an array of two elements.
Json toJson(const DefaultsStore::Value& value) {
  struct Visitor {
    Json operator()(const Bytes& v) const { return {{kDataTag, base64Encode(v.span())}}; }
    Json operator()(const std::string& v) const { return {{kStringTag, v}}; }
    Json operator()(bool v) const { return {{kBoolTag, v}}; }
    Json operator()(double v) const { return {{kDoubleTag, v}}; }
    Json operator()(int64_t v) const { return {{kIntegerTag, v}}; }
    Json operator()(const DefaultsStore::StringMap& v) const { return {{kDictionaryTag, Json(v)}}; }
  };
  return std::visit(Visitor{}, value);
}

std::string describe(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

// Every bracket outside strings counts; the parser rejects whatever else is wrong.
bool withinDepth(std::string_view text, int maxDepth) {
  // Runs before the parser and only counts, so nesting costs it no stack. With a limit of 2, {"a":
  // [1]} passes and {"a": [[1]]} stops at the second bracket.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside a string do not nest, and an escaped quote does not end the string, so both
    // have to be tracked for the count to be right.
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth)
        return false;
    } else if (c == ']' || c == '}') {
      // Stray closing brackets can take this below zero and let more opening ones through, but the
      // parser stops at the first stray one and never gets to those.
      --depth;
    }
  }
  return true;
}

// Throws on text that is not UTF-8.
std::string compact(const Json& value) {
  // An indent of -1 keeps everything on one line.
  return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// Owns one file descriptor and closes it on every way out of a function. A negative number means
// none; `close` puts that in place first, so the destructor cannot close a number that may by then
// belong to another file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closing reports the last write errors of some file systems, so it is checked once.
  [[nodiscard]] bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

}  // namespace

std::optional<fs::path> FileDefaultsStore::userFolder(const XdgFolders& folders) {
  if (!folders.config())
    return std::nullopt;
  return *folders.config() / kFolderName;
}

FileDefaultsStore::FileDefaultsStore(fs::path folder, Limits limits)
    : folder_(std::move(folder)), limits_(limits) {
  load();
}

// The maps are filled only after the whole text has parsed, so every early return leaves the store
// empty. `keepAside_` tells the first write that something in the file's place has to be renamed
// before it is replaced.
void FileDefaultsStore::load() {
  const fs::path path = file();
  // Non-blocking: a named pipe in its place must not hold up the start.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOTDIR) {
      // Nothing to keep aside: the folder itself is in the way, and no write can succeed.
      folderProblem_ = describe("cannot use", folder_, ENOTDIR);
      return;
    }
    // A missing file is an ordinary first start. Any other error, such as a lack of permission,
    // means there may be settings worth keeping.
    keepAside_ = errno != ENOENT;
    return;
  }
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file that is checked is the one that is
  // read. A file of exactly `maxBytes` still passes.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > limits_.maxBytes) {
    keepAside_ = true;
    return;
  }
  std::string text;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n == 0)
      break;
    if (n < 0) {
      // A signal interrupted the call before it delivered anything, so the read is repeated.
      if (errno == EINTR)
        continue;
      keepAside_ = true;
      return;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (text.size() > limits_.maxBytes) {
      keepAside_ = true;
      return;
    }
  }
  // Deeper documents cost stack in the JSON writer and memory in its indentation; this program
  // never writes one.
  if (!withinDepth(text, limits_.maxDepth)) {
    keepAside_ = true;
    return;
  }
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Without exceptions a failed parse gives a discarded value, which is no object either; one
  // check covers broken text and a wrong top-level type.
  if (!document.is_object()) {
    keepAside_ = true;
    return;
  }
  for (const auto& [key, entry] : document.items()) {
    if (auto value = fromJson(entry)) {
      values_.emplace(key, std::move(*value));
    } else {
      // Kept as text, already compact, so `commit` can copy it into the file without looking
      // inside.
      unknown_.emplace(key, entry.dump());
    }
  }
}

std::optional<DefaultsStore::Value> FileDefaultsStore::object(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

bool FileDefaultsStore::set(std::string_view key, Value value) {
  // JSON has no notation for NaN or infinity; the library would write null, which `fromJson` does
  // not accept as a double.
  if (const auto* d = std::get_if<double>(&value); d != nullptr && !std::isfinite(*d)) {
    return fail("a number that is not finite cannot be stored");
  }
  Values values = values_;
  Unknown unknown = unknown_;
  const auto kept = keepEntryAside(key, values, unknown);
  values.insert_or_assign(std::string(key), std::move(value));
  if (!commit(std::move(values), std::move(unknown)))
    return false;
  // Runs after the commit, so the name it reports is already in the file.
  if (kept && onEntryKeptAside)
    onEntryKeptAside(key, *kept);
  return true;
}

// A key that is absent is no error, but the file is rewritten all the same, so the call can still
// fail.
bool FileDefaultsStore::remove(std::string_view key) {
  Values values = values_;
  Unknown unknown = unknown_;
  const auto kept = keepEntryAside(key, values, unknown);
  if (auto it = values.find(key); it != values.end())
    values.erase(it);
  if (!commit(std::move(values), std::move(unknown)))
    return false;
  if (kept && onEntryKeptAside)
    onEntryKeptAside(key, *kept);
  return true;
}

// Changes only the caller's copy, so a failed commit undoes it. The new name must be free in both
// maps because both end up in one file: with `future.unreadable-1` taken, `future` moves to
// `future.unreadable-2`.
std::optional<std::string> FileDefaultsStore::keepEntryAside(std::string_view key,
                                                             const Values& values,
                                                             Unknown& unknown) {
  const auto it = unknown.find(key);
  if (it == unknown.end())
    return std::nullopt;
  for (int n = 1; n <= kMaxKeptAside; ++n) {
    std::string kept = std::string(key) + std::string(kKeptAsideInfix) + std::to_string(n);
    if (values.contains(kept) || unknown.contains(kept))
      continue;
    // Inserting into a map leaves its iterators valid, so `it` can still be erased afterwards.
    unknown.emplace(kept, std::move(it->second));
    unknown.erase(it);
    return kept;
  }
  // Beyond that many copies the oldest ones are enough.
  unknown.erase(it);
  return std::nullopt;
}

// `entries` merges both maps in key order but only borrows their keys, so neither map may be moved
// from before the text is finished. No key is in both, because `keepEntryAside` takes it out of
// `unknown` before `set` puts it into `values`.
bool FileDefaultsStore::commit(Values values, Unknown unknown) {
  // One entry a line, each compact: an entry costs its own size, however deep it is.
  std::map<std::string_view, std::string> entries;
  try {
    for (const auto& [key, value] : values)
      entries.emplace(key, compact(toJson(value)));
  } catch (const Json::exception&) {
    // Keys and strings must be UTF-8 for the file to be read back.
    return fail("a key or text that is not valid UTF-8 cannot be stored");
  }
  for (const auto& [key, entry] : unknown)
    entries.emplace(key, entry);
  std::string text = "{";
  try {
    // The separator goes before an entry, not after it, so no comma trails the last one.
    const char* separator = "\n";
    for (const auto& [key, entry] : entries) {
      text += separator;
      text += "  ";
      text += compact(Json(key));
      text += ": ";
      text += entry;
      separator = ",\n";
    }
  } catch (const Json::exception&) {
    return fail("a key or text that is not valid UTF-8 cannot be stored");
  }
  text += entries.empty() ? "}\n" : "\n}\n";
  if (!write(text))
    return false;
  values_ = std::move(values);
  unknown_ = std::move(unknown);
  error_.clear();
  return true;
}

// The result is false in every case, so a caller can record the reason and fail in one statement.
bool FileDefaultsStore::fail(std::string text) {
  error_ = std::move(text);
  return false;
}

// Creates one level at a time: for /a/b it tries /, /a and /a/b. Levels that exist keep their
// mode. EEXIST is also what a plain file in the way reports, hence the check of the final path
// afterwards.
bool FileDefaultsStore::ensureFolder() {
  fs::path partial;
  for (const auto& part : folder_) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST)
      continue;
    return fail(describe("cannot create", partial, errno));
  }
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0)
    return fail(describe("cannot open", folder_, errno));
  if (!S_ISDIR(info.st_mode))
    return fail(describe("cannot use", folder_, ENOTDIR));
  return true;
}

// RENAME_NOREPLACE makes the test for a free name and the rename a single step, so a file that
// appears in between is not overwritten.
bool FileDefaultsStore::moveAside(const fs::path& path) {
  for (int n = 1; n <= kMaxKeptAside; ++n) {
    fs::path kept = path;
    kept += std::string(kKeptAsideInfix) + std::to_string(n);
    // Never replaces an earlier kept file.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      // Cleared as soon as the file has moved: if the rest of this write fails, the next one must
      // not move anything again.
      keepAside_ = false;
      keptAside_ = std::move(kept);
      if (onKeptAside)
        onKeptAside(*keptAside_);
      return true;
    }
    if (errno == EEXIST)
      continue;
    if (errno == ENOENT) {
      keepAside_ = false;  // gone meanwhile: nothing left to keep
      return true;
    }
    return fail(describe("cannot keep aside the unreadable", path, errno));
  }
  return fail(describe("too many kept copies beside", path, EEXIST));
}

// Follows one link per turn. A relative link counts from the folder that holds it, so ../x.json in
// /c/korvane leads to /c/korvane/../x.json. A path that does not exist ends the loop as well, so a
// link to a file not yet created still says where to create it.
fs::path FileDefaultsStore::target() const {
  fs::path path = file();
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(path, error))
      break;
    fs::path next = fs::read_symlink(path, error);
    if (error)
      break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  // A link into a folder that is gone is replaced rather than failing every write.
  std::error_code error;
  if (!fs::is_directory(path.parent_path(), error))
    return file();
  return path;
}

// Prefix and length must both fit: `.defaults.json.a1B2c3` goes, `.defaults.json.keep` stays.
// Errors are ignored, since a leftover does not stop the write.
void FileDefaultsStore::removeLeftovers(const fs::path& dir) {
  // Only our own temporary names, in the folder the writes go to; one copy runs at a time.
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename();
    if (name.size() != kTemporaryPattern.size() || !name.starts_with(kTemporaryPrefix))
      continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored))
      ::unlink(it->path().c_str());
  }
}

// The order matters. The folder must exist before the links are followed, the unreadable file must
// be out of the way before the rename replaces it, and the leftovers go before there is a
// temporary file of this write, which the sweep would take too.
bool FileDefaultsStore::write(const std::string& text) {
  if (!ensureFolder())
    return false;
  const fs::path destination = target();
  const fs::path dir = destination.parent_path();
  if (keepAside_ && !moveAside(destination))
    return false;
  if (!leftoversRemoved_) {
    removeLeftovers(dir);
    leftoversRemoved_ = true;
  }

  // Lies in the destination's own folder because a rename cannot cross file systems. The call
  // writes the name it picked into this string.
  std::string pattern = (dir / kTemporaryPattern).string();
  Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return fail(describe("cannot create a file in", dir, errno));
  const fs::path temporary = pattern;
  // `error` is taken by value because the unlink may change errno before the message is built.
  auto abandon = [&](std::string_view what, int error) {
    ::unlink(temporary.c_str());
    return fail(describe(what, temporary, error));
  };

  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than it was offered; `done` marks where the next one goes on.
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return abandon("cannot write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents must be on disk before the name points to them, or a crash could leave the
  // settings file empty.
  if (::fsync(fd.get()) != 0)
    return abandon("cannot flush", errno);
  if (!fd.close())
    return abandon("cannot close", errno);
  if (::rename(temporary.c_str(), destination.c_str()) != 0)
    return abandon("cannot replace", errno);

  // The rename itself is durable only once the folder is.
  const Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
    return fail(describe("cannot flush", dir, errno));
  }
  return true;
}

}  // namespace korvane
