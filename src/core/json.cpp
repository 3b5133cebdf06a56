/*
 * Reads and writes JSON through a forward-moving cursor on one side and a growing buffer on the
 * other. On the reading side, begin_object or begin_array opens a level, and next_key or
 * next_element then deals with the commas and closes the level when it returns false, so callers
 * loop until then. Errors take their position from the cursor, which is why failing paths often
 * move it to the offending byte first. The detail functions turn number text into bounded integers
 * and floats. On the writing side, before_value places the separators, so callers just give begin,
 * key, value and end calls in order.
 */
#include "core/json.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"

namespace kestrove::json {

// ---- Reader --------------------------------------------------------------------------------

Error Reader::error(std::string_view message) const {
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < p_; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  const std::size_t column = static_cast<std::size_t>(p_ - line_start) + 1;
  return Error(fmt::format("{} at line {} column {}", message, line, column));
}

Error Reader::end_error() const { return error("unexpected end of input"); }

Error Reader::type_error(std::string_view expected) {
  const char c = peek();
  std::string_view found;
  switch (c) {
    case '\0':
      // peek() returns '\0' both at the end of the input and for a real NUL byte; the cursor tells
      // the two apart.
      if (p_ >= end_) return end_error();
      return error("expected value");
    case '"': found = "string"; break;
    case '{': found = "object"; break;
    case '[': found = "array"; break;
    case 't': case 'f': found = "boolean"; break;
    case 'n': found = "null"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        found = "number";
      } else {
        return error("expected value");
      }
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Status Reader::enter() {
  // Level 0 is outside all brackets, so the deepest level equals kMaxNestingDepth and still has
  // its own entry in first_.
  if (depth_ >= kMaxNestingDepth) return fail(error("nesting limit exceeded"));
  ++depth_;
  first_[static_cast<std::size_t>(depth_)] = true;
  return ok();
}

Status Reader::begin_object() {
  if (peek() != '{') return fail(type_error("an object"));
  // The level is entered before the bracket is consumed, so a nesting error points at the bracket
  // itself.
  KS_CHECK(enter());
  ++p_;
  return ok();
}

Status Reader::begin_array() {
  if (peek() != '[') return fail(type_error("an array"));
  KS_CHECK(enter());
  ++p_;
  return ok();
}

Result<bool> Reader::next_key(std::string_view& key) {
  skip_ws();
  if (p_ >= end_) return fail(end_error());
  bool& first = first_[static_cast<std::size_t>(depth_)];
  if (*p_ == '}') {
    ++p_;
    leave();
    return false;
  }
  // Each key but the first of its level must follow a comma. The check for a closing brace after
  // that comma gives its own message; otherwise the brace would be reported as a key that is not a
  // string.
  if (!first) {
    if (*p_ != ',') return fail(error("expected `,` or `}`"));
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == '}') return fail(error("trailing comma"));
  }
  first = false;
  if (p_ >= end_) return fail(end_error());
  if (*p_ != '"') return fail(error("key must be a string"));
  key = KS_TRY(read_key());
  skip_ws();
  if (p_ >= end_) return fail(end_error());
  if (*p_ != ':') return fail(error("expected `:`"));
  ++p_;
  return true;
}

// Copies plain stretches whole and decodes the escapes between them. It appends to out without
// clearing it, so the caller must pass an empty string if it wants this text alone.
Status Reader::read_string_body(std::string& out) {
  // p_ stands just after the opening quotation mark.
  for (;;) {
    const char* q = p_;
    while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
    std::string_view segment(p_, static_cast<std::size_t>(q - p_));
    // A stretch ends at an ASCII byte or the end of input, so a multi-byte character is never
    // split between two valid stretches. Moving the cursor by valid_up_to makes the error point at
    // the first bad byte.
    if (auto bad = text::utf8_error(segment)) {
      p_ += bad->valid_up_to;
      return fail(error(fmt::format("invalid UTF-8 in string: {}", bad->describe())));
    }
    out.append(segment);
    p_ = q;
    if (p_ >= end_) return fail(error("unterminated string"));
    if (*p_ == '"') {
      ++p_;
      return ok();
    }
    if (*p_ != '\\') return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    ++p_;
    if (p_ >= end_) return fail(error("unterminated string"));
    const char e = *p_++;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read_hex4 = [&](char32_t& v) -> Status {
          // The cursor moves past the four digits after all have proved valid, so a bad digit is
          // reported at the start of the group.
          if (end_ - p_ < 4) return fail(error("unterminated string"));
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = text::hex_digit_value(p_[k]);
            if (h < 0) return fail(error("invalid escape"));
            v = (v << 4) | static_cast<char32_t>(h);
          }
          p_ += 4;
          return ok();
        };
        char32_t cp = 0;
        KS_CHECK(read_hex4(cp));
        // A low surrogate cannot come first; a high one must be followed at once by an escaped low
        // one. Either alone is not a character and has no UTF-8 form.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone trailing surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            return fail(error("lone leading surrogate in hex escape"));
          }
          p_ += 2;
          char32_t low = 0;
          KS_CHECK(read_hex4(low));
          if (low < 0xDC00 || low > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        // The letter after the backslash was already consumed; stepping back makes the error point
        // at it.
        --p_;
        return fail(error("invalid escape"));
    }
  }
}

Result<std::string_view> Reader::read_key() {
  // p_ stands on the opening quotation mark. Keys without escapes are returned in place.
  ++p_;
  const char* q = p_;
  while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
  if (q < end_ && *q == '"') {
    std::string_view key(p_, static_cast<std::size_t>(q - p_));
    if (auto bad = text::utf8_error(key)) {
      p_ += bad->valid_up_to;
      return fail(error(fmt::format("invalid UTF-8 in string: {}", bad->describe())));
    }
    p_ = q + 1;
    return key;
  }
  // Reached for escapes, control characters and a missing closing quotation mark. The cursor still
  // stands at the start of the key, so read_string_body reads it from the beginning and reports
  // any fault. The returned view lasts until key_scratch_ is next written, which skip_value also
  // does for strings.
  key_scratch_.clear();
  KS_CHECK(read_string_body(key_scratch_));
  return std::string_view(key_scratch_);
}

// Checks the JSON number grammar and returns a view into the input, leaving conversion and range
// checks to the caller.
Result<Number> Reader::read_number() {
  skip_ws();
  const char* start = p_;
  Number n;
  const char* q = p_;
  auto digit = [&](const char* at) { return at < end_ && *at >= '0' && *at <= '9'; };
  if (q < end_ && *q == '-') {
    n.negative = true;
    ++q;
  }
  if (!digit(q)) {
    p_ = q;
    return fail(q >= end_ ? end_error() : error("invalid number"));
  }
  // After a leading zero no further digit is taken: "01" yields the number 0 and leaves "1" for
  // the next step, such as finish(), to refuse.
  if (*q == '0') {
    ++q;
  } else {
    while (digit(q)) ++q;
  }
  if (q < end_ && *q == '.') {
    ++q;
    n.is_integer = false;
    if (!digit(q)) {
      p_ = q;
      return fail(error("invalid number"));
    }
    while (digit(q)) ++q;
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    n.is_integer = false;
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    if (!digit(q)) {
      p_ = q;
      return fail(error("invalid number"));
    }
    while (digit(q)) ++q;
  }
  n.text = std::string_view(start, static_cast<std::size_t>(q - start));
  p_ = q;
  return n;
}

Result<bool> Reader::read_bool() {
  const char c = peek();
  // The length is tested before memcmp so that a word cut off at the end of the input is not read
  // past. Letters after the word stay unread, and the following separator check refuses them.
  if (c == 't' && end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
    p_ += 4;
    return true;
  }
  if (c == 'f' && end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
    p_ += 5;
    return false;
  }
  if (c == 't' || c == 'f') return fail(error("expected value"));
  return fail(type_error("a boolean"));
}

Status Reader::read_null() {
  const char c = peek();
  if (c == 'n' && end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
    p_ += 4;
    return ok();
  }
  if (c == 'n') return fail(error("expected value"));
  return fail(type_error("null"));
}

// Skipped values still go through the full syntax, UTF-8 and nesting checks, and the nesting limit
// also bounds this recursion. Repeated keys inside a skipped object are not noticed, and numbers
// are not checked for range.
Status Reader::skip_value() {
  const char c = peek();
  switch (c) {
    case '"':
      return read_string(key_scratch_);
    case '{': {
      KS_CHECK(begin_object());
      std::string_view key;
      while (KS_TRY(next_key(key))) KS_CHECK(skip_value());
      return ok();
    }
    case '[': {
      KS_CHECK(begin_array());
      while (KS_TRY(next_element())) KS_CHECK(skip_value());
      return ok();
    }
    case 't': case 'f':
      return read_bool().map([](bool) {});
    case 'n':
      return read_null();
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return read_number().map([](Number) {});
      return fail(type_error("a value"));
  }
}

Status Reader::finish() {
  skip_ws();
  if (p_ != end_) return fail(error("trailing characters"));
  return ok();
}

// ---- Value rules ----------------------------------------------------------------------------

namespace detail {

// Returns magnitude and sign apart, so that one function serves types from int8 up to both int64
// and uint64, whose ranges do not fit one common 64-bit type.
Status read_integer(Reader& r, std::int64_t min, std::uint64_t max, std::uint64_t& magnitude, bool& negative,
                    std::string_view expected) {
  const char c = r.peek();
  if (!(c == '-' || (c >= '0' && c <= '9'))) return fail(r.type_error(expected));
  Number n = KS_TRY(r.read_number());
  if (!n.is_integer) {
    return fail(r.error(fmt::format("invalid type: floating point `{}`, expected {}", n.text, expected)));
  }
  std::string_view digits = n.text.substr(n.negative ? 1 : 0);
  std::uint64_t v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  const bool overflow = res.ec == std::errc::result_out_of_range;
  // Adding 1 before negating avoids overflow for the lowest int64. For a min of -128 this is
  // -(-127) + 1 = 128, so -128 passes and -129 is refused.
  const std::uint64_t min_magnitude = min < 0 ? static_cast<std::uint64_t>(-(min + 1)) + 1 : 0;
  if (overflow || (n.negative && v > min_magnitude) || (!n.negative && v > max)) {
    return fail(r.error(fmt::format("invalid value: integer `{}`, expected {}", n.text, expected)));
  }
  magnitude = v;
  // Minus zero counts as plain 0, so unsigned types accept it too. The caller computes magnitude -
  // 1 for negative values, which would wrap around for zero.
  negative = n.negative && v != 0;
  return ok();
}

Result<float> read_f32(Reader& r) {
  const char c = r.peek();
  if (!(c == '-' || (c >= '0' && c <= '9'))) return fail(r.type_error("a number"));
  Number n = KS_TRY(r.read_number());
  double d = 0;
  auto res = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small a magnitude reads as zero; too large a one is refused.
    std::string copy(n.text);
    // from_chars reports the same error for too large and too small and leaves d as it was, so
    // strtod decides: 1e999 becomes infinity, 1e-999 becomes 0. strtod needs a terminating NUL,
    // hence the copy.
    d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return fail(r.error(fmt::format("number out of range: {}", n.text)));
  }
  // Nearest 32-bit float, with IEEE rounding at the top of the range: magnitudes from
  // 2^128 - 2^103 up round to infinity.
  constexpr double kRoundsToInfinity = 340282356779733661637539395458142568448.0;
  // Checked before the cast because converting a double outside the range of float is undefined in
  // C++. So 1e39 reads as infinity, while 1e999 was already refused above.
  if (d >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (d <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Error unknown_field(Reader& r, std::string_view key, const std::string_view* names, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", names[i]);
  }
  return r.error(fmt::format("unknown field `{}`, expected one of {}", key, list));
}

Error unknown_variant(Reader& r, std::string_view value, const std::string_view* names, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", names[i]);
  }
  return r.error(fmt::format("unknown variant `{}`, expected one of {}", value, list));
}

}  // namespace detail

// ---- Writer --------------------------------------------------------------------------------

namespace {

// A comma, a line feed and enough spaces for the deepest level a record reaches, so that the
// separator before a pretty value is one append.
constexpr std::size_t kMaxIndent = 128;
constexpr auto kSeparator = [] {
  std::array<char, 2 + kMaxIndent> a{};
  a[0] = ',';
  a[1] = '\n';
  for (std::size_t i = 2; i < a.size(); ++i) a[i] = ' ';
  return a;
}();

}  // namespace

void Writer::newline_indent(int level) { separator(level, false); }

void Writer::separator(int level, bool comma) {
  const std::size_t spaces = static_cast<std::size_t>(level) * 2;
  if (spaces <= kMaxIndent) {
    // Without a comma the append starts one byte later in the table. Level 3 with a comma takes 2
    // + 6 bytes: the comma, the line feed and six spaces.
    out_.append(kSeparator.data() + (comma ? 0 : 1), (comma ? 2 : 1) + spaces);
  } else {
    if (comma) out_ += ',';
    out_ += '\n';
    out_.append(spaces, ' ');
  }
}

// Decides what stands between values. A value after a key gets nothing here, since key() has
// already written the colon; at the top level there is nothing to separate; elsewhere a comma goes
// before each entry but the first of its level.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  Level& level = levels_[static_cast<std::size_t>(depth_)];
  const bool comma = !level.empty;
  level.empty = false;
  if (layout_ == Layout::Pretty) {
    separator(depth_, comma);
  } else if (comma) {
    out_ += ',';
  }
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  if (depth_ + 1 < static_cast<int>(levels_.size())) ++depth_;
  // Entries of an earlier sibling may have cleared this flag, so it is set afresh; otherwise the
  // first entry here would get a comma.
  levels_[static_cast<std::size_t>(depth_)].empty = true;
}

void Writer::key(std::string_view name) {
  before_value();
  // The separator before the key is already out, so the flag keeps string() from adding another.
  // string() clears the flag through before_value(), which is why it is set again for the value
  // that follows.
  after_key_ = true;
  string(name);
  after_key_ = true;
  out_ += layout_ == Layout::Pretty ? ": " : ":";
}

void Writer::end_object() {
  // Read before depth_ drops, as the flag belongs to the level being closed. An empty object gets
  // no line break and comes out as {} in both layouts.
  const bool empty = levels_[static_cast<std::size_t>(depth_)].empty;
  if (depth_ > 0) --depth_;
  if (!empty && layout_ == Layout::Pretty) newline_indent(depth_);
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  if (depth_ + 1 < static_cast<int>(levels_.size())) ++depth_;
  levels_[static_cast<std::size_t>(depth_)].empty = true;
}

void Writer::end_array() {
  const bool empty = levels_[static_cast<std::size_t>(depth_)].empty;
  if (depth_ > 0) --depth_;
  if (!empty && layout_ == Layout::Pretty) newline_indent(depth_);
  out_ += ']';
}

// Bytes above 0x7F go out unchanged, with no check that they form UTF-8. In the loop, run marks
// the first byte not yet written, so each plain stretch is appended whole before the escape that
// ends it.
void Writer::string(std::string_view s) {
  before_value();
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  const char* special = find_special<false>(p, end);
  // 30 bytes plus two quotation marks fill the 32-byte buffer exactly; raising one number means
  // raising the other.
  if (special == end && s.size() <= 30) {
    // Short texts (tile type IDs, keys) without anything to escape go out in one append.
    char buf[32];
    buf[0] = '"';
    std::memcpy(buf + 1, p, s.size());
    buf[s.size() + 1] = '"';
    out_.append(buf, s.size() + 2);
    return;
  }
  out_ += '"';
  for (p = special; p < end; p = find_special<false>(p, end)) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out_.append(run, static_cast<std::size_t>(p - run));
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
    ++p;
    run = p;
  }
  out_.append(run, static_cast<std::size_t>(end - run));
  out_ += '"';
}

namespace {

// Bytes a JSON string cannot hold as they are.
constexpr auto kNeedsEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

}  // namespace

void Writer::string_array(const std::vector<std::string>& items) {
  const bool pretty = layout_ == Layout::Pretty;
  if (items.empty()) {
    before_value();
    out_ += "[]";
    return;
  }
  // Laid out in a scratch buffer that stays in cache, checking for bytes to escape on the way;
  // a row that holds any falls back to the general path.
  const std::size_t inner = static_cast<std::size_t>(depth_ + 1) * 2;
  // An upper bound, since the loop below writes without checking for room. Each item counts its
  // text, two quotation marks and a comma, plus a line feed and indentation when pretty. At depth
  // 1, "ab" and "c" give 5 + 10 + 9 = 24 bytes for 23 written, as the last item has no comma.
  // inner is at least 2, so the subtraction cannot wrap.
  std::size_t bytes = 2 + (pretty ? 1 + inner - 2 : 0);
  for (const auto& item : items) bytes += item.size() + 3 + (pretty ? 1 + inner : 0);
  if (scratch_.size() < bytes) scratch_.resize(bytes);
  char* const start = scratch_.data();
  char* p = start;
  std::uint8_t special = 0;
  *p++ = '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) *p++ = ',';
    first = false;
    if (pretty) {
      *p++ = '\n';
      std::memset(p, ' ', inner);
      p += inner;
    }
    *p++ = '"';
    for (const char c : item) {
      // The flags are gathered with OR instead of leaving the loop, which keeps the copying free
      // of a branch per byte.
      special |= kNeedsEscape[static_cast<unsigned char>(c)];
      *p++ = c;
    }
    *p++ = '"';
  }
  // Neither out_ nor the separator state has been touched yet, so the array can simply be written
  // again from the start. This is why before_value() waits until the scratch text is known to be
  // usable.
  if (special) {
    begin_array();
    for (const auto& e : items) string(e);
    end_array();
    return;
  }
  if (pretty) {
    *p++ = '\n';
    std::memset(p, ' ', inner - 2);
    p += inner - 2;
  }
  *p++ = ']';
  before_value();
  out_.append(start, static_cast<std::size_t>(p - start));
}

void Writer::f32(float x) {
  before_value();
  // JSON has no infinity or NaN, and append_file_form expects a finite value.
  if (!std::isfinite(x)) {
    out_ += "null";
    return;
  }
  float_text::append_file_form(out_, x);
}

void Writer::integer(std::int64_t v) {
  before_value();
  // The longest int64 text, the lowest value with its sign, takes 20 characters, so to_chars
  // cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace kestrove::json
