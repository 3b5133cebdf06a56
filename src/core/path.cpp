/*
 * Splits asset path strings into typed components and answers questions about them from the text
 * alone, without touching the file system. components() is the parser behind the name, parent and
 * join functions, while is_absolute() looks at the leading characters itself. The views handed out
 * point into the caller's string, so that string must outlive them; parent() and join_below()
 * build new strings.
 */
#include "core/path.hpp"

namespace kestrove::path {

namespace {

bool is_drive_prefix(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

}  // namespace

// One leading separator is not enough: "/a" and "C:a" are not absolute here, "C:/a" and "//host"
// are.
bool is_absolute(std::string_view p) {
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) return true;
  return is_drive_prefix(p) && p.size() >= 3 && is_separator(p[2]);
}

std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    // Network, device or verbatim prefix: everything up to the separator after the first name
    // that follows the two separators (\\server\share keeps "share" as a component).
    std::size_t end = 2;
    while (end < p.size() && !is_separator(p[end])) ++end;
    out.push_back({ComponentKind::Prefix, p.substr(0, end)});
    i = end;
  } else if (is_drive_prefix(p)) {
    out.push_back({ComponentKind::Prefix, p.substr(0, 2)});
    i = 2;
  }
  if (i < p.size() && is_separator(p[i])) {
    out.push_back({ComponentKind::Root, p.substr(i, 1)});
    ++i;
  }
  const bool rooted_or_prefixed = !out.empty();
  bool first = true;
  while (i < p.size()) {
    std::size_t end = i;
    while (end < p.size() && !is_separator(p[end])) ++end;
    std::string_view name = p.substr(i, end - i);
    if (!name.empty()) {
      if (name == ".") {
        // A "." survives only as the first name of a path with no prefix or root: "./a" keeps it,
        // "a/./b" and "/./a" lose it.
        if (first && !rooted_or_prefixed) out.push_back({ComponentKind::CurDir, name});
      } else if (name == "..") {
        out.push_back({ComponentKind::ParentDir, name});
      } else {
        out.push_back({ComponentKind::Normal, name});
      }
      first = false;
    }
    i = end + 1;
  }
  return out;
}

std::optional<std::string_view> file_name(std::string_view p) {
  auto parts = components(p);
  if (parts.empty() || parts.back().kind != ComponentKind::Normal) return std::nullopt;
  return parts.back().text;
}

std::optional<std::string_view> file_stem(std::string_view p) {
  auto name = file_name(p);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // A leading dot belongs to the name, so ".cfg" is its own stem, while "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string_view> extension(std::string_view p) {
  auto name = file_name(p);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name->size()) return std::nullopt;
  return name->substr(dot + 1);
}

std::string parent(std::string_view p) {
  auto parts = components(p);
  if (!parts.empty()) parts.pop_back();
  std::string out;
  for (const auto& c : parts) {
    if (c.kind == ComponentKind::Root) {
      out += "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += "/";
    out += c.text;
  }
  return out;
}

std::string join_below(std::string_view base, std::string_view relative) {
  std::string out(base);
  for (const auto& c : components(relative)) {
    // Prefixes, roots, "." and ".." are skipped, not resolved: "../x" becomes base + "/x".
    if (c.kind != ComponentKind::Normal) continue;
    out += '/';
    out += c.text;
  }
  return out;
}

}  // namespace kestrove::path
