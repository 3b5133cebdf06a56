#pragma once
// Whole-file reading and crash-safe replacement of a file.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestrove::file {

// The system's description of an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Reads a whole file as bytes. A path holding a NUL byte is refused before anything is opened:
// the system would open a different file than the one named.
Result<std::string> read_bytes(const std::string& path);
// Reads a whole file and checks that it is UTF-8 text.
Result<std::string> read_text(const std::string& path);
// Like read_text, but a file that does not exist gives nothing instead of an error.
Result<std::optional<std::string>> read_text_if_exists(const std::string& path);

// Texts of one kind of atomic save, so that each caller reports failures in its own words.
// Each {} is filled plainly with the path named.
struct AtomicSaveTexts {
  std::string_view no_file_name;     // the target has no file name
  std::string_view create_context;   // "... in {}": the folder of the temporary file
  std::string_view write_context;    // "... {}": the temporary file
  std::string_view rename_context;   // "... {}": the target
};

// Replaces `target` with `data` so that the target is never seen half-written: the data goes to
// an exclusively created temporary file ".{name}.{pid}.{counter}.tmp" in the target's folder, is
// flushed with its metadata, and is renamed over the target; then the folder itself is flushed
// so that the rename survives a power cut. On failure the temporary file is deleted and the
// target is left as it was. A target that is a symbolic link (or a chain of them) stays one: the
// file it leads to is replaced, with the temporary file in that file's folder.
Status replace_atomically(const std::string& target, std::string_view data, const AtomicSaveTexts& texts);

}  // namespace kestrove::file
