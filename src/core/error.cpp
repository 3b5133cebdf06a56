/*
 * Turns an error's phrases into text, walking them backwards because they are stored innermost
 * first.
 */
#include "core/error.hpp"

namespace kestrove {

namespace {
// A named object, since display() and cause() return references that must outlive the call.
const std::string kNoCause = "unknown error";
}

const std::string& Error::display() const { return phrases_.empty() ? kNoCause : phrases_.back(); }

const std::string& Error::cause() const { return phrases_.empty() ? kNoCause : phrases_.front(); }

std::string Error::chain() const {
  if (phrases_.empty()) return kNoCause;
  std::string out;
  for (auto it = phrases_.rbegin(); it != phrases_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

std::string Error::report() const {
  if (phrases_.size() <= 1) return display();
  std::string out = phrases_.back();
  out += "\n\nCaused by:";
  // Skips the outermost phrase, already written: stored {"eof", "decode"} gives "decode", then
  // "eof" under the heading.
  for (auto it = phrases_.rbegin() + 1; it != phrases_.rend(); ++it) {
    out += "\n    ";
    out += *it;
  }
  return out;
}

std::vector<std::string> Error::phrases() const { return {phrases_.rbegin(), phrases_.rend()}; }

}  // namespace kestrove
