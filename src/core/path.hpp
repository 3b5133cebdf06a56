#pragma once
// Asset paths follow one grammar on every platform, so that a zone file written on one machine
// means the same files everywhere: "/" and "\" both separate components, repeated and trailing
// separators produce no components, and a "." component is dropped except as the very first one.
// A leading drive letter ("C:") is a prefix component. std::filesystem is not used: its Linux
// grammar knows neither "\" nor drive prefixes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::path {

enum class ComponentKind {
  Prefix,     // a drive prefix such as "C:", or a network/device prefix starting with two separators
  Root,       // a separator directly at the start (after a prefix, if any)
  CurDir,     // "." as the first component
  ParentDir,  // ".."
  Normal,     // anything else
};

struct Component {
  ComponentKind kind;
  std::string_view text;
  friend bool operator==(const Component&, const Component&) = default;
};

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of a path in order. Views point into `p`.
std::vector<Component> components(std::string_view p);

// True when the path starts with a drive prefix followed by a separator, or with two separators.
bool is_absolute(std::string_view p);

// The last component when it is a normal name; absent for an empty path, a path that ends in "..",
// or one made only of a prefix, root or ".".
std::optional<std::string_view> file_name(std::string_view p);

// The file name without its final extension: the part before the last "." of the file name, or
// the whole name when its only "." is its first character.
std::optional<std::string_view> file_stem(std::string_view p);

// The text after the last "." of the file name; absent when there is no ".", when the only "."
// is the first character, and when nothing follows the last "." ("oak." has no extension).
std::optional<std::string_view> extension(std::string_view p);

// The path without its last normal component, joined with "/"; empty when nothing remains.
std::string parent(std::string_view p);

// The on-disk path of a relative path below `base`: base + "/" + the normal components joined
// with "/". Meant for paths that have passed asset-path validation (no prefix, root or "..").
std::string join_below(std::string_view base, std::string_view relative);

}  // namespace kestrove::path
