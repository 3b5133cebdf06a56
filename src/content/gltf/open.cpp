// Opening a glTF file: reading it from below "assets", checking the GLB container and the JSON
// nesting, handing it to tinygltf with file access of our own, and validating the result.

#include <sys/stat.h>

#include <cstring>

#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "content/gltf/gltf_internal.hpp"

namespace kestrove::gltf {

namespace {

// ---- Paths below the asset root ---------------------------------------------------------------

// The path with "." and ".." resolved, joined with "/", when its first component is the asset
// root and it never leaves it; absent otherwise (a root, a prefix, a leading ".", a ".." that
// climbs above "assets").
std::optional<std::string> below_asset_root(std::string_view p) {
  const auto parts = path::components(p);
  if (parts.empty() || parts[0].kind != path::ComponentKind::Normal || parts[0].text != kAssetRoot) {
    return std::nullopt;
  }
  std::vector<std::string_view> kept;
  for (const auto& c : parts) {
    if (c.kind == path::ComponentKind::Normal) {
      kept.push_back(c.text);
    } else if (c.kind == path::ComponentKind::ParentDir && kept.size() > 1) {
      kept.pop_back();
    } else {
      return std::nullopt;
    }
  }
  std::string out;
  for (auto k : kept) {
    if (!out.empty()) out += '/';
    out += k;
  }
  return out;
}

struct FileInfo {
  bool regular = false;
  std::uint64_t size = 0;
};

std::optional<FileInfo> stat_file(const std::string& p) {
  if (p.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileInfo{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

// Reads a whole regular file of at most `limit` bytes.
Result<std::string> read_limited(const std::string& p, std::uint64_t limit) {
  if (auto info = stat_file(p); info && !info->regular) return failf("{} is not a regular file", p);
  else if (info && info->size > limit) return failf("{} is {} bytes, more than the limit of {}", p, info->size, limit);
  std::string bytes = KS_TRY(file::read_bytes(p));
  if (bytes.size() > limit) return failf("{} is {} bytes, more than the limit of {}", p, bytes.size(), limit);
  return bytes;
}

// ---- File access for tinygltf -----------------------------------------------------------------
//
// tinygltf looks for an external file by joining the model's folder with the URI (decoded) and,
// failing that, the working directory with the URI. Only the first is a glTF resolution; the
// callbacks accept nothing else, and only paths that stay below "assets".

struct FileAccess {
  std::string folder;  // the model's folder, below "assets"
  std::uint64_t budget = kMaxTotalBytes;
  std::optional<Error> refused;     // a URI that leaves the asset tree or names a scheme
  std::optional<Error> read_error;  // an external file that exists but could not be read

  std::optional<std::string> resolve(const std::string& joined) {
    const std::string prefix = folder + "/";
    if (joined.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view uri = std::string_view(joined).substr(prefix.size());
    auto refuse = [&](std::string_view why) -> std::optional<std::string> {
      if (!refused) refused = Error::format("glTF file refers to {}, {}", text::quote(uri), why);
      return std::nullopt;
    };
    if (uri.empty()) return std::nullopt;
    if (uri.find('\0') != std::string_view::npos) return refuse("which holds a NUL byte");
    const auto first_end = uri.find_first_of("/\\");
    if (uri.substr(0, first_end).find(':') != std::string_view::npos) return refuse("which names an unsupported scheme");
    if (path::is_separator(uri.front())) return refuse("which is not relative to the model");
    auto resolved = below_asset_root(joined);
    if (!resolved) return refuse("which lies outside the asset directory");
    return resolved;
  }
};

bool file_exists(const std::string& joined, void* user) {
  auto* access = static_cast<FileAccess*>(user);
  auto resolved = access->resolve(joined);
  if (!resolved) return false;
  auto info = stat_file(*resolved);
  return info.has_value();
}

std::string expand_file_path(const std::string& p, void*) { return p; }

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& joined, void* user) {
  auto* access = static_cast<FileAccess*>(user);
  auto resolved = access->resolve(joined);
  if (!resolved) {
    if (err) *err += "file refused";
    return false;
  }
  auto bytes = read_limited(*resolved, std::min(kMaxFileBytes, access->budget));
  if (!bytes) {
    if (!access->read_error) access->read_error = std::move(bytes.error());
    if (err) *err += "file not read";
    return false;
  }
  access->budget -= bytes->size();
  out->assign(bytes->begin(), bytes->end());
  return true;
}

bool write_whole_file(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not supported";
  return false;
}

// Images are kept encoded: an external or data-URI image gets its bytes; an image in a buffer
// view is left to its (validated) view, since tinygltf hands over an unchecked pointer for it.
bool keep_image_bytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
  if (image->bufferView >= 0) return true;
  if (bytes != nullptr && size > 0) image->image.assign(bytes, bytes + size);
  image->as_is = true;
  return true;
}

// ---- Containers -------------------------------------------------------------------------------

constexpr std::uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kGlbJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kGlbBinChunk = 0x004E4942;   // "BIN\0"
constexpr std::size_t kGlbHeaderBytes = 12;
constexpr std::size_t kGlbChunkHeaderBytes = 8;

std::uint32_t le32(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool is_glb(std::string_view bytes) { return bytes.size() >= 4 && le32(bytes, 0) == kGlbMagic; }

// GLB layout (little-endian):
//   u32 magic "glTF" | u32 version 2 | u32 total length
//   u32 JSON length  | u32 "JSON"    | JSON text (padded with spaces to 4 bytes)
//   [u32 BIN length  | u32 "BIN\0"   | binary buffer (padded with zeros to 4 bytes)]
//   [further chunks, ignored]
// Every chunk must lie inside the file; the returned view is the JSON text.
Result<std::string_view> check_glb(std::string_view bytes) {
  if (bytes.size() < kGlbHeaderBytes + kGlbChunkHeaderBytes) return fail("glTF binary header is truncated");
  if (const auto version = le32(bytes, 4); version != 2) return failf("glTF binary version {} is not 2", version);
  if (const auto length = le32(bytes, 8); length != bytes.size()) {
    return failf("glTF binary length {} does not match the file size {}", length, bytes.size());
  }
  const std::uint64_t json_length = le32(bytes, 12);
  if (le32(bytes, 16) != kGlbJsonChunk) return fail("glTF binary does not start with a JSON chunk");
  std::uint64_t at = kGlbHeaderBytes + kGlbChunkHeaderBytes + json_length;
  if (json_length == 0 || at > bytes.size()) return fail("glTF binary JSON chunk is empty or truncated");
  const std::string_view json = bytes.substr(kGlbHeaderBytes + kGlbChunkHeaderBytes, json_length);
  bool first = true;
  while (at < bytes.size()) {
    if (bytes.size() - at < kGlbChunkHeaderBytes) return fail("glTF binary chunk header is truncated");
    const std::uint64_t chunk_length = le32(bytes, static_cast<std::size_t>(at));
    const std::uint32_t type = le32(bytes, static_cast<std::size_t>(at) + 4);
    if (at + kGlbChunkHeaderBytes + chunk_length > bytes.size()) return fail("glTF binary chunk is truncated");
    if (first && type != kGlbBinChunk) return fail("glTF binary second chunk is not a BIN chunk");
    if (first && (chunk_length == 0 || chunk_length % 4 != 0)) return fail("glTF binary BIN chunk has an invalid length");
    first = false;
    at += kGlbChunkHeaderBytes + chunk_length;
  }
  return json;
}

// JSON arrays and objects nested deeper than kMaxJsonDepth are refused before tinygltf, which
// walks extras recursively, ever sees them.
Status check_json_depth(std::string_view json) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return failf("glTF JSON nests deeper than {} levels", kMaxJsonDepth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return ok();
}

// tinygltf's error text, one line per fault, as one phrase.
std::string reader_text(std::string err) {
  while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
  for (auto& c : err) {
    if (c == '\n') c = ';';
  }
  return err.empty() ? std::string("the glTF reader refused the file") : err;
}

// tinygltf loads buffer data while it parses; its texts for failures of that step.
bool is_buffer_failure(std::string_view err) {
  for (std::string_view s : {"File not found", "File read error", "File is empty", "File size mismatch",
                             "Failed to decode 'uri'", "Invalid binary data in `Buffer'", "Invalid `byteLength'"}) {
    if (err.find(s) != std::string_view::npos) return true;
  }
  return false;
}

OpenError open_error(Stage stage, Error e) { return OpenError{stage, std::move(e)}; }

}  // namespace

// ---- Building the document -------------------------------------------------------------------

namespace detail {
std::unique_ptr<Document::Impl> build(tinygltf::Model model);
}

tl::expected<Document, OpenError> Document::from_bytes(std::string_view bytes, std::string_view folder) {
  FileAccess access;
  if (auto f = below_asset_root(folder)) {
    access.folder = *f;
  } else {
    return tl::unexpected(open_error(Stage::Open, Error::format("glTF folder {} is not below the asset directory", folder)));
  }
  if (bytes.size() > kMaxFileBytes) {
    return tl::unexpected(
        open_error(Stage::Open, Error::format("glTF file is {} bytes, more than the limit of {}", bytes.size(), kMaxFileBytes)));
  }
  access.budget = kMaxTotalBytes - bytes.size();
  const bool binary = is_glb(bytes);
  std::string_view json = bytes;
  if (binary) {
    auto j = check_glb(bytes);
    if (!j) return tl::unexpected(open_error(Stage::Open, std::move(j.error())));
    json = *j;
  }
  if (auto depth = check_json_depth(json); !depth) return tl::unexpected(open_error(Stage::Open, std::move(depth.error())));

  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks(tinygltf::FsCallbacks{&file_exists, &expand_file_path, &read_whole_file, &write_whole_file, &access});
  loader.SetImageLoader(&keep_image_bytes, nullptr);
  tinygltf::Model model;
  std::string err;
  std::string warn;
  bool loaded = false;
  try {
    const auto size = static_cast<unsigned int>(bytes.size());
    if (binary) {
      loaded = loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                           size, access.folder);
    } else {
      loaded = loader.LoadASCIIFromString(&model, &err, &warn, bytes.data(), size, access.folder);
    }
  } catch (const std::exception& e) {
    loaded = false;
    err = e.what();
  } catch (...) {
    loaded = false;
    err = "the glTF reader failed";
  }
  if (access.refused) return tl::unexpected(open_error(Stage::Open, std::move(*access.refused)));
  if (!loaded) {
    if (access.read_error) return tl::unexpected(open_error(Stage::Buffers, std::move(*access.read_error)));
    const Stage stage = is_buffer_failure(err) ? Stage::Buffers : Stage::Open;
    return tl::unexpected(open_error(stage, Error(reader_text(std::move(err)))));
  }
  if (auto valid = detail::validate(model); !valid) return tl::unexpected(open_error(Stage::Open, std::move(valid.error())));
  return Document(detail::build(std::move(model)));
}

tl::expected<Document, OpenError> Document::open(std::string_view p) {
  auto resolved = below_asset_root(p);
  if (!resolved || resolved->find('/') == std::string::npos) {
    return tl::unexpected(open_error(Stage::Open, Error::format("glTF model path {} is not below the asset directory", p)));
  }
  auto bytes = read_limited(*resolved, kMaxFileBytes);
  if (!bytes) return tl::unexpected(open_error(Stage::Open, std::move(bytes.error())));
  return from_bytes(*bytes, path::parent(*resolved));
}

}  // namespace kestrove::gltf
