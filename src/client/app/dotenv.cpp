// The ".env" file of the working directory.
//
// Only the working directory's own file is read, never one from a parent folder: a file planted
// in a shared or downloaded ancestor folder could otherwise redirect the account service or, by
// setting PATH, BROWSER or LD_PRELOAD, run code when the player signs in. For the same reason
// it may set only the names this program reads: the KESTROVE_ settings and the log filter.
//
// Lines: blank, "# comment", or NAME=VALUE with an optional "export " before NAME. VALUE is
// taken as written (surrounding blanks trimmed, a " #" comment after it dropped), between single
// quotes literally, or between double quotes with \n, \t, \r, \", \\ and \$ escapes; a quote closes on
// its own line. A variable
// that is already set keeps its value.

#include <stdlib.h>

#include <algorithm>

#include "client/app/app.hpp"
#include "client/app/run.hpp"
#include "core/file.hpp"
#include "core/log.hpp"

namespace kestrove::app {

namespace {

// The log filter's variable (spdlog's).
constexpr std::string_view kLogFilterVariable = "SPDLOG_LEVEL";
constexpr std::string_view kSettingsPrefix = "KESTROVE_";

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_blank_char(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_name_char(char c, bool first) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return letter || (!first && c >= '0' && c <= '9');
}

Result<std::string> parse_value(std::string_view v, std::size_t line) {
  v = trim_blanks(v);
  if (v.empty()) return std::string();
  const char quote = v.front();
  if (quote == '\'' || quote == '"') {
    std::string out;
    std::size_t i = 1;
    for (; i < v.size() && v[i] != quote; ++i) {
      if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) {
        const char e = v[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '"':
          case '\\':
          case '$': out += e; break;
          default:
            out += '\\';
            out += e;
        }
        continue;
      }
      out += v[i];
    }
    if (i >= v.size()) return failf("unterminated quoted value on line {}", line);
    const std::string_view rest = trim_blanks(v.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return failf("unexpected text after the value on line {}", line);
    return out;
  }
  // An unquoted value ends at a comment that follows a blank.
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '#' && is_blank_char(v[i - 1])) return std::string(trim_blanks(v.substr(0, i)));
  }
  return std::string(v);
}

}  // namespace

bool dotenv_name_allowed(std::string_view name) {
  return name == kLogFilterVariable || (name.starts_with(kSettingsPrefix) && name.size() > kSettingsPrefix.size());
}

Result<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (text.find('\0') != std::string_view::npos) return fail("the file holds a NUL byte");
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim_blanks(line.substr(7));
    std::size_t n = 0;
    while (n < line.size() && is_name_char(line[n], n == 0)) ++n;
    if (n == 0) return failf("no variable name on line {}", line_number);
    std::string name(line.substr(0, n));
    const std::string_view after = trim_blanks(line.substr(n));
    if (after.empty() || after.front() != '=') return failf("no \"=\" after the name on line {}", line_number);
    std::string value = KS_TRY(parse_value(after.substr(1), line_number));
    entries.emplace_back(std::move(name), std::move(value));
  }
  return entries;
}

std::optional<DotenvOutcome> load_dotenv(const std::string& path) {
  auto text = file::read_text(path);
  if (!text) return std::nullopt;
  auto entries = parse_dotenv(*text);
  if (!entries) return std::nullopt;
  DotenvOutcome outcome;
  for (auto& [name, value] : *entries) {
    if (!dotenv_name_allowed(name)) {
      if (std::find(outcome.ignored.begin(), outcome.ignored.end(), name) == outcome.ignored.end()) {
        outcome.ignored.push_back(name);
      }
      continue;
    }
    if (::getenv(name.c_str()) != nullptr) continue;  // the real environment wins
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) outcome.set.push_back(name);
  }
  auto join = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  };
  log::info(kLogTarget, "read the environment file", {{"path", path}, {"set", join(outcome.set)}});
  if (!outcome.ignored.empty()) {
    log::info(kLogTarget, "ignored variables the environment file may not set", {{"names", join(outcome.ignored)}});
  }
  return outcome;
}

}  // namespace kestrove::app
