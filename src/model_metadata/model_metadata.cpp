// Reading model side files.
//
// The side file is read with toml++ and then matched against the record's description: every
// listed key is required and must have its TOML type, any other key is refused. Repeated keys
// are refused by the TOML grammar itself. Reader errors carry the line and column of the fault
// and a frame of the offending line:
//
//   TOML parse error at line 2, column 10
//     |
//   2 | examine = 5
//     |           ^
//   invalid type: integer, expected a string

#include "model_metadata/model_metadata.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <toml++/toml.h>

#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace kestrove::model_metadata {

namespace {

constexpr std::string_view kSideFileSuffix = ".metadata.toml";

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto bad = text::utf8_error(s);
    if (!bad) {
      out.append(s);
      break;
    }
    out.append(s.substr(0, bad->valid_up_to));
    out.append("\xEF\xBF\xBD");
    s.remove_prefix(bad->valid_up_to + bad->error_len.value_or(s.size() - bad->valid_up_to));
  }
  return out;
}

// ---- TOML reading -----------------------------------------------------------------------------

std::string_view type_name(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "local date";
    case toml::node_type::time: return "local time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// "TOML parse error at line L, column C", a frame of that line with a caret under the column,
// then the message. Without a position only the message is given.
std::string located(std::string_view doc, const toml::source_position& at, std::string_view message) {
  if (at.line == 0) return std::string(message);
  std::string_view line_text;
  {
    std::size_t start = 0;
    for (toml::source_index l = 1; l < at.line && start <= doc.size(); ++l) {
      auto nl = doc.find('\n', start);
      if (nl == std::string_view::npos) {
        start = doc.size() + 1;
        break;
      }
      start = nl + 1;
    }
    if (start <= doc.size()) {
      auto end = doc.find('\n', start);
      line_text = doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line_text.empty() && line_text.back() == '\r') line_text.remove_suffix(1);
    }
  }
  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size(), ' ');
  std::string caret_pad(at.column > 0 ? at.column - 1 : 0, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", at.line, at.column, gutter,
                     number, line_text, gutter, caret_pad, message);
}

template <class T>
Status read_toml_value(std::string_view doc, const toml::node& node, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (const auto* s = node.as_string()) {
      out = s->get();
      return ok();
    }
    return fail(located(doc, node.source().begin,
                        fmt::format("invalid type: {}, expected a string", type_name(node.type()))));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const auto* b = node.as_boolean()) {
      out = b->get();
      return ok();
    }
    return fail(located(doc, node.source().begin,
                        fmt::format("invalid type: {}, expected a boolean", type_name(node.type()))));
  } else {
    static_assert(sizeof(T) == 0, "no TOML form for this type");
  }
}

// Reads the document's top-level table into a described record whose fields are all required.
template <describe::Described T>
Result<T> read_toml_record(std::string_view doc) {
  toml::table table;
  try {
    table = toml::parse(doc, std::string_view{});
  } catch (const toml::parse_error& e) {
    return fail(located(doc, e.source().begin, e.description()));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  T out{};
  constexpr std::size_t n = describe::field_count<T>;
  std::array<std::string_view, n> names{};
  describe::for_each_field<T>([&](const auto& f, auto index) { names[decltype(index)::value] = f.name; });
  // The keys are taken in the order of the document (the table itself keeps them sorted), so the
  // first fault in the text is the one reported; missing keys are looked for afterwards.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first->source().begin < b.first->source().begin; });
  std::uint64_t seen = 0;
  for (const auto& [key, value] : entries) {
    bool listed = false;
    Status status = ok();
    describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
      if (key->str() != f.name) return true;
      listed = true;
      seen |= std::uint64_t{1} << decltype(index)::value;
      status = read_toml_value(doc, *value, f.get(out));
      return false;
    });
    KS_CHECK(std::move(status));
    if (!listed) {
      std::string expected;
      for (std::size_t i = 0; i < n; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
      return fail(located(doc, key->source().begin,
                          fmt::format("unknown field `{}`, expected one of {}", key->str(), expected)));
    }
  }
  Status missing = ok();
  describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
    if (f.is_required && !(seen & (std::uint64_t{1} << decltype(index)::value))) {
      missing = fail(fmt::format("missing field `{}`", f.name));
      return false;
    }
    return true;
  });
  KS_CHECK(std::move(missing));
  return out;
}

// True when nothing exists at the path (the system answers "no such file or directory").
bool does_not_exist(const std::string& p) {
  if (p.find('\0') != std::string::npos) return false;  // the reader refuses such a name
  struct stat st {};
  return ::stat(p.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string metadata_path_for_model(std::string_view model_path) {
  const auto name = path::file_name(model_path);
  if (!name) {
    // No file name to replace: the side-file name (with an empty model name) goes below the path.
    std::string out(model_path);
    if (!out.empty() && !path::is_separator(out.back())) out += '/';
    out += kSideFileSuffix;
    return out;
  }
  std::string out(model_path.substr(0, static_cast<std::size_t>(name->data() - model_path.data())));
  out += replace_invalid_utf8(*name);
  out += kSideFileSuffix;
  return out;
}

Result<std::optional<ModelMetadata>> ModelMetadata::load_for_model(std::string_view model_path) {
  const std::string side_file = metadata_path_for_model(model_path);
  if (does_not_exist(side_file)) return std::optional<ModelMetadata>{};
  auto doc = file::read_text(side_file);
  if (!doc) return fail(std::move(doc.error()).context(fmt::format("read model metadata {}", side_file)));
  auto record = read_toml_record<ModelMetadata>(*doc);
  if (!record) return fail(std::move(record.error()).context(fmt::format("parse model metadata {}", side_file)));
  if (text::is_blank(record->name)) return failf("model metadata {} has an empty name", side_file);
  if (text::is_blank(record->examine)) return failf("model metadata {} has an empty examine description", side_file);
  return std::optional<ModelMetadata>(std::move(*record));
}

}  // namespace kestrove::model_metadata
