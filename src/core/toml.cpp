#include "core/toml.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "core/text.hpp"
#include "core/url.hpp"

namespace kestrove::toml {

namespace {

const ::toml::node& as_node(const void* p) { return *static_cast<const ::toml::node*>(p); }

Position position_of(const ::toml::source_position& p) {
  return Position{static_cast<std::uint32_t>(p.line), static_cast<std::uint32_t>(p.column)};
}
Region region_of(const ::toml::source_region& r) { return Region{position_of(r.begin), position_of(r.end)}; }

bool before(const Region& a, const Region& b) {
  if (a.begin.line != b.begin.line) return a.begin.line < b.begin.line;
  return a.begin.column < b.begin.column;
}

// Characters (code points) in a UTF-8 line; bytes that are not UTF-8 count one each.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Characters of an offending line quoted around its column at most: enough to see the fault, and
// a line of any length still gives a short error text.
constexpr std::size_t kFrameCharsBefore = 40;
constexpr std::size_t kFrameCharsAfter = 80;
// Characters of a string value quoted in a message at most, for the same reason.
constexpr std::size_t kQuotedValueChars = 80;
constexpr std::string_view kCut = "\u2026";  // "…" where a quoted text is cut
constexpr std::string_view kRedacted = "[REDACTED]";

// The byte offset of character `n` (from 0) of a UTF-8 text; its size past the end.
std::size_t byte_of_char(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return i;
  }
  return s.size();
}

// At most `max` characters of a text, cut with "…".
std::string bounded(std::string_view s, std::size_t max) {
  const std::size_t end = byte_of_char(s, max);
  if (end == s.size()) return std::string(s);
  return std::string(s.substr(0, end)) + std::string(kCut);
}

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// What of a line must not be shown: URL passwords anywhere in it, and the whole value (to the
// end of the line) of an entry whose key is a secret. Sorted, not overlapping.
std::vector<url::Span> secret_spans(std::string_view line, const std::vector<std::string>& secret_keys) {
  std::vector<url::Span> spans = url::find_url_passwords(line);
  for (const std::string& key : secret_keys) {
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
      if (at > 0 && is_bare_key_char(line[at - 1])) continue;
      std::size_t i = at + key.size();
      if (i < line.size() && (line[i] == '"' || line[i] == '\'')) ++i;  // a quoted key
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i >= line.size() || line[i] != '=') continue;
      ++i;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size()) spans.push_back({i, line.size()});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const url::Span& a, const url::Span& b) { return a.begin < b.begin; });
  std::vector<url::Span> merged;
  for (const url::Span& sp : spans) {
    if (sp.begin >= sp.end) continue;
    if (!merged.empty() && sp.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, sp.end);
    } else {
      merged.push_back(sp);
    }
  }
  return merged;
}

// The text with each span replaced by "[REDACTED]"; the byte offsets `a` and `b` are moved to
// the same places of the result (into a span: to its start).
std::string redact(std::string_view text, const std::vector<url::Span>& spans, std::size_t& a, std::size_t& b) {
  std::string out;
  std::size_t from = 0;
  const std::size_t a0 = a, b0 = b;
  for (const url::Span& sp : spans) {
    out.append(text.substr(from, sp.begin - from));
    auto move = [&](std::size_t orig, std::size_t& moved) {
      if (orig >= sp.end) moved += kRedacted.size() - (sp.end - sp.begin);
      else if (orig > sp.begin) moved -= orig - sp.begin;
    };
    move(a0, a);
    move(b0, b);
    out.append(kRedacted);
    from = sp.end;
  }
  out.append(text.substr(from));
  return out;
}

// Line `line` (from 1) of the text without its line break; empty past the end.
std::string_view line_of(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view content = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  return content;
}

}  // namespace

// ---- Node ----------------------------------------------------------------------------------------

Kind Node::kind() const {
  switch (as_node(node_).type()) {
    case ::toml::node_type::string: return Kind::String;
    case ::toml::node_type::integer: return Kind::Integer;
    case ::toml::node_type::floating_point: return Kind::Float;
    case ::toml::node_type::boolean: return Kind::Boolean;
    case ::toml::node_type::date: return Kind::Date;
    case ::toml::node_type::time: return Kind::Time;
    case ::toml::node_type::date_time: return Kind::DateTime;
    case ::toml::node_type::array: return Kind::Array;
    default: return Kind::Table;
  }
}

Region Node::region() const {
  if (root_) return {};
  return region_of(as_node(node_).source());
}

std::string_view Node::as_string() const {
  const auto* s = as_node(node_).as_string();
  return s ? std::string_view(s->get()) : std::string_view{};
}

std::int64_t Node::as_integer() const {
  const auto* i = as_node(node_).as_integer();
  return i ? i->get() : 0;
}

bool Node::as_boolean() const {
  const auto* b = as_node(node_).as_boolean();
  return b && b->get();
}

bool Node::is_inline_table() const {
  const auto* t = as_node(node_).as_table();
  return t && t->is_inline();
}

std::vector<Entry> Node::entries() const {
  std::vector<Entry> out;
  const auto* t = as_node(node_).as_table();
  if (!t) return out;
  out.reserve(t->size());
  for (auto&& [k, v] : *t) out.push_back(Entry{k.str(), region_of(k.source()), Node(&v, false)});
  // toml++ keeps a table's keys sorted; the walk wants them as they stand in the text.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return before(a.key_region, b.key_region); });
  return out;
}

std::vector<Node> Node::elements() const {
  std::vector<Node> out;
  const auto* a = as_node(node_).as_array();
  if (!a) return out;
  out.reserve(a->size());
  for (const auto& e : *a) out.push_back(Node(&e, false));
  return out;
}

std::string Node::found() const {
  const auto& n = as_node(node_);
  switch (kind()) {
    case Kind::String: {
      // Quoted in error texts: bounded, and without the passwords of URLs.
      const std::string_view v = as_string();
      std::size_t none = 0, none2 = 0;
      std::string shown = redact(v, url::find_url_passwords(v), none, none2);
      return "string " + text::quote(bounded(shown, kQuotedValueChars));
    }
    case Kind::Integer: return fmt::format("integer `{}`", as_integer());
    case Kind::Float: {
      std::string s = fmt::format("{}", n.as_floating_point()->get());
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case Kind::Boolean: return fmt::format("boolean `{}`", as_boolean());
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: {
      std::ostringstream os;
      if (auto d = n.as_date()) os << *d;
      if (auto t = n.as_time()) os << *t;
      if (auto dt = n.as_date_time()) os << *dt;
      return fmt::format("date-time `{}`", os.str());
    }
    case Kind::Array: return "array";
    case Kind::Table: return "table";
  }
  return "value";
}

// ---- Document ------------------------------------------------------------------------------------

struct Document::Impl {
  std::string text;
  ::toml::table table;
  std::vector<std::string> secret_keys;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Node Document::root() const { return Node(&impl_->table, true); }
std::string_view Document::text() const { return impl_->text; }

namespace {

Error frame_error(std::string_view text, Region where, std::string_view message,
                  const std::vector<std::string>& secret_keys) {
  if (where.begin.line == 0) return Error(std::string(message));
  const std::uint32_t line = where.begin.line;
  const std::uint32_t column = std::max<std::uint32_t>(where.begin.column, 1);
  const std::string_view content = line_of(text, line);
  const std::size_t length = char_count(content);
  // Carets cover the place on its first line, at least one of them.
  std::size_t carets = 1;
  if (where.end.line == line && where.end.column > column) {
    carets = where.end.column - column;
  } else if (where.end.line > line && length + 1 > column) {
    carets = length + 1 - column;
  }
  if (length + 1 > column) carets = std::min<std::size_t>(carets, length + 1 - column);
  carets = std::max<std::size_t>(carets, 1);
  // The line as shown: secrets redacted, then a window around the place.
  std::size_t at = byte_of_char(content, column - 1);
  std::size_t end = byte_of_char(content, column - 1 + carets);
  const std::vector<url::Span> spans = secret_spans(content, secret_keys);
  // A place that starts inside a secret points at the start of its "[REDACTED]", with one caret.
  const bool in_secret =
      std::any_of(spans.begin(), spans.end(), [&](const url::Span& sp) { return at > sp.begin && at < sp.end; });
  const std::string shown = redact(content, spans, at, end);
  const std::size_t beyond = column - 1 > length ? column - 1 - length : 0;  // a place past the line's end
  const std::size_t caret = char_count(std::string_view(shown).substr(0, at)) + beyond;
  carets = in_secret ? 1 : std::max<std::size_t>(1, char_count(std::string_view(shown).substr(at, end - at)));
  const std::size_t total = char_count(shown);
  const std::size_t first = caret > kFrameCharsBefore ? caret - kFrameCharsBefore : 0;
  const std::size_t last = std::min(total, caret + kFrameCharsAfter);
  std::string window;
  if (first > 0) window += kCut;
  window += std::string_view(shown).substr(byte_of_char(shown, first),
                                           byte_of_char(shown, last) - byte_of_char(shown, first));
  if (last < total) window += kCut;
  if (last > caret) carets = std::min(carets, last - caret);
  const std::size_t pad = caret - first + (first > 0 ? 1 : 0);

  const std::string number = std::to_string(line);
  const std::string gutter(number.size() + 1, ' ');
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", line, column);
  out += gutter + "|\n";
  out += number + " | ";
  out += window;
  out += '\n';
  out += gutter + "| ";
  out.append(pad, ' ');
  out.append(carets, '^');
  out += '\n';
  out += message;
  return Error(std::move(out));
}

}  // namespace

Error Document::error_at(Region where, std::string_view message) const {
  return frame_error(impl_->text, where, message, impl_->secret_keys);
}

Result<Document> Document::parse(std::string_view text, std::span<const std::string_view> secret_keys) {
  auto impl = std::make_unique<Impl>();
  impl->text.assign(text);
  impl->secret_keys.assign(secret_keys.begin(), secret_keys.end());
  try {
    impl->table = ::toml::parse(std::string_view(impl->text), std::string_view{});
  } catch (const ::toml::parse_error& e) {
    const Position at = position_of(e.source().begin);
    return fail(frame_error(impl->text, Region{at, at}, e.description(), impl->secret_keys));
  } catch (const std::exception& e) {
    return fail(fmt::format("could not parse TOML: {}", e.what()));
  }
  return Document(std::move(impl));
}

// ---- Reading helpers -----------------------------------------------------------------------------

namespace detail {

std::string expected_names(const std::string_view* names, std::size_t count) {
  if (count == 0) return "no fields";
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string list = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", names[i]);
  }
  return list;
}

Error type_error(const Document& doc, Node node, std::string_view expected) {
  return doc.error_at(node.region(), fmt::format("invalid type: {}, expected {}", node.found(), expected));
}

Error integer_value_error(const Document& doc, Node node, std::string_view expected) {
  return doc.error_at(node.region(), fmt::format("invalid value: integer `{}`, expected {}", node.as_integer(), expected));
}

Error unknown_field(const Document& doc, const Entry& entry, const std::string_view* names, std::size_t count) {
  return doc.error_at(entry.key_region,
                      fmt::format("unknown field `{}`, expected {}", entry.key, expected_names(names, count)));
}

Error unknown_variant(const Document& doc, Region where, std::string_view value, const std::string_view* names,
                      std::size_t count) {
  return doc.error_at(where, fmt::format("unknown variant `{}`, expected {}", value, expected_names(names, count)));
}

std::string record_expected(std::string_view record_name) {
  if (record_name.empty()) return "a table";
  return fmt::format("struct {}", record_name);
}

// ---- Writing helpers -----------------------------------------------------------------------------

namespace {
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}
}  // namespace

Status append_string(std::string& out, std::string_view s) {
  if (auto bad = text::utf8_error(s)) return fail(fmt::format("string is not valid UTF-8: {}", bad->describe()));
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return ok();
}

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    // Keys come from record descriptions, which are UTF-8.
    (void)append_string(out, key);
  }
}

void append_integer(std::string& out, std::int64_t v) { out += std::to_string(v); }
void append_unsigned(std::string& out, std::uint64_t v) { out += std::to_string(v); }

}  // namespace detail

// ---- Layout-keeping edits -------------------------------------------------------------------------

namespace {

std::optional<Node> top_level_entry(const Document& doc, std::string_view name) {
  for (const Entry& e : doc.root().entries()) {
    if (e.key == name) return e.value;
  }
  return std::nullopt;
}

// One statement of a TOML text, found by a lexical scan: a key-value pair or a table header.
struct Statement {
  enum class Kind : std::uint8_t { KeyValue, Table, ArrayTable };
  Kind kind = Kind::KeyValue;
  std::vector<std::string> key;  // the decoded key path
  std::size_t line_start = 0;    // first byte of the statement's first line
  std::size_t begin = 0;         // first byte of the key or of the header's "["
  std::size_t end = 0;           // end of the statement's last line, before its line break
  std::size_t next = 0;          // just after that line break (or the end of the text)
};

// Deep enough for any array or inline table toml++ accepts.
constexpr int kMaxScanDepth = 1024;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Scans text that toml++ has accepted, so it only needs to find where things are; anything it
// does not understand makes it give up, and the edit with it.
class Scanner {
 public:
  // A leading UTF-8 byte-order mark is skipped, as the reader skips it (and stays in the text).
  explicit Scanner(std::string_view text) : s_(text) {
    if (s_.starts_with(kUtf8Bom)) p_ = kUtf8Bom.size();
  }

  Result<std::vector<Statement>> statements() {
    std::vector<Statement> out;
    while (p_ < s_.size()) {
      const std::size_t line_start = p_;
      skip_blanks();
      if (at_line_break()) {
        skip_line_break();
        continue;
      }
      if (peek() == '#') {
        skip_comment();
        if (!at_line_break() && p_ < s_.size()) return give_up();
        skip_line_break();
        continue;
      }
      if (p_ >= s_.size()) break;
      Statement st;
      st.line_start = line_start;
      st.begin = p_;
      if (peek() == '[') {
        ++p_;
        st.kind = Statement::Kind::Table;
        if (peek() == '[') {
          ++p_;
          st.kind = Statement::Kind::ArrayTable;
        }
        KS_CHECK(key_path(st.key));
        if (peek() != ']') return give_up();
        ++p_;
        if (st.kind == Statement::Kind::ArrayTable) {
          if (peek() != ']') return give_up();
          ++p_;
        }
      } else {
        KS_CHECK(key_path(st.key));
        if (peek() != '=') return give_up();
        ++p_;
        skip_blanks();
        KS_CHECK(value(0));
      }
      skip_blanks();
      if (peek() == '#') skip_comment();
      if (!at_line_break() && p_ < s_.size()) return give_up();
      st.end = p_;
      skip_line_break();
      st.next = p_;
      out.push_back(std::move(st));
    }
    return out;
  }

 private:
  static tl::unexpected<Error> give_up() { return fail("the text could not be scanned for editing"); }

  int peek(std::size_t ahead = 0) const {
    return p_ + ahead < s_.size() ? static_cast<unsigned char>(s_[p_ + ahead]) : -1;
  }
  bool starts(std::string_view w) const { return s_.substr(p_).starts_with(w); }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') ++p_;
  }
  bool at_line_break() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  void skip_line_break() {
    if (peek() == '\r') ++p_;
    if (peek() == '\n') ++p_;
  }
  void skip_comment() {
    while (p_ < s_.size() && !at_line_break()) ++p_;
  }
  // Blanks, line breaks and comments, as they may stand inside arrays.
  void skip_space() {
    for (;;) {
      skip_blanks();
      if (at_line_break()) {
        skip_line_break();
      } else if (peek() == '#') {
        skip_comment();
      } else {
        return;
      }
    }
  }

  Status key_path(std::vector<std::string>& key) {
    for (;;) {
      skip_blanks();
      std::string part;
      KS_CHECK(simple_key(part));
      key.push_back(std::move(part));
      skip_blanks();
      if (peek() != '.') return ok();
      ++p_;
    }
  }

  Status simple_key(std::string& out) {
    const int c = peek();
    if (c == '"') {
      ++p_;
      return basic_string_body(&out);
    }
    if (c == '\'') {
      ++p_;
      const std::size_t close = s_.find('\'', p_);
      if (close == std::string_view::npos) return give_up();
      out.assign(s_.substr(p_, close - p_));
      p_ = close + 1;
      return ok();
    }
    const std::size_t start = p_;
    while ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z') || (peek() >= '0' && peek() <= '9') ||
           peek() == '_' || peek() == '-') {
      ++p_;
    }
    if (p_ == start) return give_up();
    out.assign(s_.substr(start, p_ - start));
    return ok();
  }

  // After the opening quotation mark of a one-line basic string; decodes into `out` when given.
  Status basic_string_body(std::string* out) {
    for (;;) {
      const int c = peek();
      if (c < 0 || c == '\n') return give_up();
      ++p_;
      if (c == '"') return ok();
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        continue;
      }
      const int e = peek();
      ++p_;
      switch (e) {
        case 'b': if (out) *out += '\b'; break;
        case 't': if (out) *out += '\t'; break;
        case 'n': if (out) *out += '\n'; break;
        case 'f': if (out) *out += '\f'; break;
        case 'r': if (out) *out += '\r'; break;
        case '"': if (out) *out += '"'; break;
        case '\\': if (out) *out += '\\'; break;
        case 'u':
        case 'U': {
          const std::size_t digits = e == 'u' ? 4 : 8;
          if (p_ + digits > s_.size()) return give_up();
          std::uint32_t cp = 0;
          auto res = std::from_chars(s_.data() + p_, s_.data() + p_ + digits, cp, 16);
          if (res.ptr != s_.data() + p_ + digits) return give_up();
          p_ += digits;
          if (out) text::append_utf8(*out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return give_up();
      }
    }
  }

  Status value(int depth) {
    if (depth > kMaxScanDepth) return give_up();
    const int c = peek();
    if (c == '"') {
      if (starts("\"\"\"")) return multi_line('"');
      ++p_;
      return basic_string_body(nullptr);
    }
    if (c == '\'') {
      if (starts("'''")) return multi_line('\'');
      const std::size_t close = s_.find('\'', p_ + 1);
      if (close == std::string_view::npos) return give_up();
      p_ = close + 1;
      return ok();
    }
    if (c == '[') {
      ++p_;
      for (;;) {
        skip_space();
        if (peek() == ']') {
          ++p_;
          return ok();
        }
        KS_CHECK(value(depth + 1));
        skip_space();
        if (peek() == ',') {
          ++p_;
        } else if (peek() != ']') {
          return give_up();
        }
      }
    }
    if (c == '{') {
      ++p_;
      for (;;) {
        skip_space();
        if (peek() == '}') {
          ++p_;
          return ok();
        }
        std::vector<std::string> key;
        KS_CHECK(key_path(key));
        if (peek() != '=') return give_up();
        ++p_;
        skip_blanks();
        KS_CHECK(value(depth + 1));
        skip_space();
        if (peek() == ',') {
          ++p_;
        } else if (peek() != '}') {
          return give_up();
        }
      }
    }
    // A number, boolean, date or time: up to a delimiter. A date may be followed by a blank and
    // a time ("1979-05-27 07:32:00").
    const std::size_t start = p_;
    auto delimiter = [](int ch) {
      return ch < 0 || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == ',' || ch == ']' || ch == '}' ||
             ch == '#';
    };
    while (!delimiter(peek())) ++p_;
    if (p_ == start) return give_up();
    const std::string_view token = s_.substr(start, p_ - start);
    const bool is_date = token.size() == 10 && token[4] == '-' && token[7] == '-';
    if (is_date && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9') {
      ++p_;
      while (!delimiter(peek())) ++p_;
    }
    return ok();
  }

  // A multi-line string: up to the closing three quotes, which one or two more may precede.
  Status multi_line(char quote) {
    p_ += 3;
    for (;;) {
      if (p_ >= s_.size()) return give_up();
      if (quote == '"' && peek() == '\\') {
        p_ += 2;
        continue;
      }
      if (peek() == quote && peek(1) == quote && peek(2) == quote) {
        p_ += 3;
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++p_;
        return ok();
      }
      ++p_;
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

std::string format_plain(const PlainValue& v) {
  std::string out;
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) {
          out = x ? "true" : "false";
        } else if constexpr (std::is_same_v<X, std::int64_t>) {
          out = std::to_string(x);
        } else {
          // Text that is not UTF-8 leaves the quotes empty; the read-back check then refuses it.
          (void)detail::append_string(out, x);
        }
      },
      v);
  return out;
}

bool holds_value(Node node, const PlainValue& v) {
  return std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) {
          return node.kind() == Kind::Boolean && node.as_boolean() == x;
        } else if constexpr (std::is_same_v<X, std::int64_t>) {
          return node.kind() == Kind::Integer && node.as_integer() == x;
        } else {
          return node.kind() == Kind::String && node.as_string() == x;
        }
      },
      v);
}

struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

}  // namespace

TableShape top_level_table_shape(const Document& doc, std::string_view name) {
  auto node = top_level_entry(doc, name);
  if (!node) return TableShape::Absent;
  if (node->kind() != Kind::Table || node->is_inline_table()) return TableShape::Other;
  return TableShape::Standard;
}

Result<std::string> set_table_entries(const Document& doc, std::string_view table,
                                      std::span<const EntryUpdate> updates) {
  const TableShape shape = top_level_table_shape(doc, table);
  if (shape == TableShape::Other) return failf("`{}` is not a table", table);
  const std::string_view text = doc.text();
  const std::string nl = [&] {
    const std::size_t first = text.find('\n');
    return first != std::string_view::npos && first > 0 && text[first - 1] == '\r' ? std::string("\r\n")
                                                                                      : std::string("\n");
  }();
  std::string table_key;
  detail::append_key(table_key, table);
  auto fresh_entry = [&](const EntryUpdate& u, bool dotted) {
    std::string line;
    if (dotted) line = table_key + ".";
    detail::append_key(line, u.key);
    line += " = ";
    line += format_plain(u.value);
    return line;
  };

  std::vector<Splice> splices;
  std::vector<const EntryUpdate*> missing;
  if (shape == TableShape::Standard) {
    Scanner scanner(text);
    const auto statements = KS_TRY(scanner.statements());
    // The table's own entries: under its header, or dotted keys at the top level.
    struct Own {
      const Statement* st;
      std::string_view first_key;
      bool dotted;
    };
    std::vector<Own> own;
    const Statement* header = nullptr;
    bool at_top = true;       // no header seen yet
    bool in_section = false;  // the latest header is the table's own
    for (const Statement& st : statements) {
      if (st.kind != Statement::Kind::KeyValue) {
        at_top = false;
        in_section = st.kind == Statement::Kind::Table && st.key.size() == 1 && st.key[0] == table;
        if (in_section) header = &st;
        continue;
      }
      if (at_top && st.key.size() >= 2 && st.key[0] == table) {
        own.push_back({&st, st.key[1], true});
      } else if (in_section) {
        own.push_back({&st, st.key[0], false});
      }
    }
    std::vector<const Statement*> removed;
    for (const EntryUpdate& u : updates) {
      bool replaced = false;
      for (const Own& o : own) {
        if (o.first_key != u.key) continue;
        if (!replaced) {
          splices.push_back({o.st->begin, o.st->end, fresh_entry(u, o.dotted)});
          replaced = true;
        } else {
          // Further lines of the same key (a table written with dotted keys) go.
          splices.push_back({o.st->line_start, o.st->next, std::string{}});
          removed.push_back(o.st);
        }
      }
      if (!replaced) missing.push_back(&u);
    }
    if (!missing.empty()) {
      const Own* last = nullptr;
      for (const Own& o : own) {
        if (std::find(removed.begin(), removed.end(), o.st) == removed.end()) last = &o;
      }
      if (last || header) {
        const std::size_t at = last ? last->st->end : header->end;
        std::string added;
        for (const EntryUpdate* u : missing) added += nl + fresh_entry(*u, last ? last->dotted : false);
        splices.push_back({at, at, std::move(added)});
        missing.clear();
      }
    }
  } else {
    for (const EntryUpdate& u : updates) missing.push_back(&u);
  }

  std::string out(text);
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
  for (const Splice& s : splices) out.replace(s.begin, s.end - s.begin, s.text);
  if (!missing.empty()) {
    // No place for the entries in the text yet: the table goes at the end under its own header
    // (a table implied only by sub-table headers may still be given its header afterwards).
    if (!out.empty() && out.back() != '\n') out += nl;
    if (!out.empty() && !out.ends_with(nl + nl) && out != nl) out += nl;
    out += "[" + table_key + "]" + nl;
    for (const EntryUpdate* u : missing) out += fresh_entry(*u, false) + nl;
  }

  // The edited text must read back with the new values, or nothing is written.
  auto reread = Document::parse(out);
  bool holds = reread && top_level_table_shape(*reread, table) == TableShape::Standard;
  if (holds) {
    const Node t = *top_level_entry(*reread, table);
    const auto entries = t.entries();
    for (const EntryUpdate& u : updates) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == u.key; });
      holds = holds && it != entries.end() && holds_value(it->value, u.value);
    }
  }
  if (!holds) return failf("the [{}] table cannot be rewritten in place", table);
  return out;
}

}  // namespace kestrove::toml
