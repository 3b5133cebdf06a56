#include "core/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>

#include "core/path.hpp"
#include "core/text.hpp"

namespace kestrove::file {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the result.
  int close() {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

Status refuse_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  return ok();
}

// Process-wide counter of temporary save files: concurrent saves in one process never race for a
// name, the process ID keeps processes apart, and exclusive creation settles the rest.
std::uint64_t next_save_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

// Reads a whole file; a file that does not exist gives nothing.
Result<std::optional<std::string>> read_bytes_if_exists(const std::string& path) {
  KS_CHECK(refuse_nul(path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return fail(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Links followed at most when resolving a save target, as the kernel does (its MAXSYMLINKS).
constexpr int kMaxLinkHops = 40;

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string folder_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The file a save really replaces: the target itself, or the file its chain of symbolic links
// leads to (that file need not exist yet). Renaming over the link would replace the link with a
// regular file and leave the file it names stale.
Result<std::string> resolve_links(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(n) == link.size()) continue;  // it grew meanwhile: read it again
    link.resize(static_cast<std::size_t>(n));
    path = link.starts_with('/') ? link : folder_of(path) + "/" + link;
  }
  return fail(os_error_text(ELOOP));
}

Status check_utf8(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return ok();
}

}  // namespace

Result<std::string> read_bytes(const std::string& path) {
  auto bytes = KS_TRY(read_bytes_if_exists(path));
  if (!bytes) return fail(os_error_text(ENOENT));
  return std::move(*bytes);
}

Result<std::string> read_text(const std::string& path) {
  std::string bytes = KS_TRY(read_bytes(path));
  KS_CHECK(check_utf8(bytes));
  return bytes;
}

Result<std::optional<std::string>> read_text_if_exists(const std::string& path) {
  auto bytes = KS_TRY(read_bytes_if_exists(path));
  if (bytes) KS_CHECK(check_utf8(*bytes));
  return bytes;
}

Status replace_atomically(const std::string& named, std::string_view data, const AtomicSaveTexts& texts) {
  if (named.find('\0') == std::string::npos) {
    // Through a symbolic link, the file it leads to is the one replaced (in its own folder).
    auto resolved = resolve_links(named);
    if (!resolved) {
      return fail(std::move(resolved.error()).context(fmt::format(fmt::runtime(texts.rename_context), named)));
    }
    if (*resolved != named) return replace_atomically(*resolved, data, texts);
  }
  const std::string& target = named;
  // Real file paths, not asset paths: only "/" separates, and "\" is part of a name.
  std::string_view trimmed = target;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const std::string_view name_view = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name_view.empty() || name_view == "." || name_view == "..") return fail(std::string(texts.no_file_name));
  const std::optional<std::string_view> name = name_view;
  std::string folder = slash == std::string_view::npos ? std::string() : std::string(trimmed.substr(0, slash));
  if (slash == 0) folder.assign(1, '/');
  if (folder.empty()) folder.assign(1, '.');
  if (target.find('\0') != std::string::npos) {
    return fail(Error("file name contained an unexpected NUL byte")
                    .context(fmt::format(fmt::runtime(texts.create_context), folder)));
  }
  const std::string shown_name = text::to_utf8_lossy(*name);
  const auto pid = static_cast<std::uint32_t>(::getpid());

  std::string temp;
  int fd_raw = -1;
  for (;;) {
    temp = fmt::format("{}/.{}.{}.{}.tmp", folder, shown_name, pid, next_save_counter());
    fd_raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_raw >= 0) break;
    if (errno == EEXIST) continue;
    return fail(Error(os_error_text(errno)).context(fmt::format(fmt::runtime(texts.create_context), folder)));
  }
  Fd fd(fd_raw);
  // A replaced file keeps its permissions (a file the user made private stays private).
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd.get(), existing.st_mode & 07777);
  }

  auto write_failed = [&](int err) {
    fd.close();
    ::unlink(temp.c_str());
    return fail(Error(os_error_text(err)).context(fmt::format(fmt::runtime(texts.write_context), temp)));
  };
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_failed(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return write_failed(errno);
  if (fd.close() != 0) return write_failed(errno);

  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(Error(os_error_text(err)).context(fmt::format(fmt::runtime(texts.rename_context), target)));
  }
  // Flush the folder so that the rename itself is on stable storage. The save has happened by
  // now; a folder that cannot be opened for flushing (unusual permissions) does not undo it.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return ok();
}

}  // namespace kestrove::file
