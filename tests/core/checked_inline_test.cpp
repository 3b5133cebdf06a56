// Under the sanitizers a test program checks the library's inline and template code too, not only
// what the library's own objects hold. A test file that calls the codec or the JSON writer compiles
// their templates into its own object, and the linker keeps the first copy of each that it meets:
// the test file's, which comes before the libraries on the link line. Each call below is undefined
// behaviour inside the library's header code (a bool or an enum holding a value its type cannot
// have); a sanitizer build reports it there and stops. Other builds skip.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/codec.hpp"
#include "core/json.hpp"

namespace kestrove {
namespace {

// An enum without a fixed underlying type: 0 and 1 are its only values.
enum CheckedShade { kCheckedLight, kCheckedDark };

struct CheckedFlag {
  bool on = false;
};
struct CheckedShadeHolder {
  CheckedShade shade = kCheckedLight;
};

}  // namespace

template <>
struct describe::Enum<CheckedShade> {
  static constexpr std::array<std::string_view, 2> names{"light", "dark"};
};
template <>
struct describe::Record<CheckedFlag> {
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{field("on", &CheckedFlag::on)};
};
template <>
struct describe::Record<CheckedShadeHolder> {
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{field("shade", &CheckedShadeHolder::shade)};
};

namespace {

#ifdef KESTROVE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The byte written into the value's storage, never loaded by this file: only the library's code
// reads the value, so the report can only come from there.
CheckedFlag flag_of_byte(unsigned char byte) {
  CheckedFlag f;
  std::memcpy(&f.on, &byte, 1);
  return f;
}

struct UndefinedCall {
  const char* what;
  std::function<void()> call;
  // What the report names: the library header where the check sits, and the check.
  const char* report;
};

TEST(CheckedLibraryInlineCode, UndefinedBehaviourInTheLibrarysTemplatesStopsATestProgram) {
  if (!kSanitized) GTEST_SKIP() << "only a sanitizer build checks for undefined behaviour";
  const UndefinedCall calls[] = {
      {"binary encoding of a bool of 2",
       [] {
         const CheckedFlag f = flag_of_byte(2);
         (void)codec::encode(f, 64);
       },
       R"(codec\.hpp:[0-9]+:[0-9]+: runtime error: load of value 2, which is not a valid value for type 'bool')"},
      {"binary encoding of an enum outside its values",
       [] {
         CheckedShadeHolder h;
         const int seven = 7;
         std::memcpy(&h.shade, &seven, sizeof seven);
         (void)codec::encode(h, 64);
       },
       R"(codec\.hpp:[0-9]+:[0-9]+: runtime error: load of value 7, which is not a valid value for type)"},
      {"JSON writing of a bool of 2",
       [] {
         const CheckedFlag f = flag_of_byte(2);
         (void)json::to_string(f, json::Layout::Compact);
       },
       R"(json\.hpp:[0-9]+:[0-9]+: runtime error: load of value 2, which is not a valid value for type 'bool')"},
  };
  for (const UndefinedCall& c : calls) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(c.call(), c.report);
  }
}

}  // namespace
}  // namespace kestrove
