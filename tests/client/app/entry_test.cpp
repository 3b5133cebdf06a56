// The program entry: the command line, the last lines of a failed run, and the ".env" file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/app/app.hpp"
#include "client/app/run.hpp"
#include "server/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::app {
namespace {

// A row gives one outcome, and the loop looks at error first, then usage, then path. The last
// branch dereferences path without a check, so a row with neither error nor usage has to name one.
struct ArgsCase {
  std::vector<std::string> args;
  std::optional<std::string> path;   // the settings file named
  bool usage = false;                // the usage was asked for
  std::optional<std::string> error;  // or this error
};

// The rows also fix which rule wins when several apply. "-h --bogus" ends as usage because "-h" is
// met first, while "--bogus --help" ends as an error for the same reason.
TEST(ClientArgs, Table) {
  const std::vector<ArgsCase> cases = {
      {{}, "client_settings.toml", false, {}},
      {{"--config", "a.toml"}, "a.toml", false, {}},
      {{"-c", "a.toml"}, "a.toml", false, {}},
      {{"--config=a.toml"}, "a.toml", false, {}},
      {{"-c=a.toml"}, "a.toml", false, {}},
      // The usage wins over what came before and after it, also over a bad argument after it.
      {{"--config", "a.toml", "--help"}, std::nullopt, true, {}},
      {{"-h", "--bogus"}, std::nullopt, true, {}},
      {{"--bogus", "--help"}, std::nullopt, false, "unknown client argument \"--bogus\"; use --config PATH or -c PATH"},
      // The value of -c is taken verbatim, even when it looks like an option or is empty.
      {{"-c", "--help"}, "--help", false, {}},
      {{"-c", "-h"}, "-h", false, {}},
      {{"--config", ""}, "", false, {}},
      {{"--config", "a.toml", "-c", "b.toml"}, std::nullopt, false, "specify --config only once"},
      // The repeat is found before the missing value.
      {{"--config", "a.toml", "--config"}, std::nullopt, false, "specify --config only once"},
      {{"--config"}, std::nullopt, false, "--config requires a file path"},
      {{"--config="}, std::nullopt, false, "--config requires a file path"},
      {{"-c="}, std::nullopt, false, "--config requires a file path"},
      {{"-x"}, std::nullopt, false, "unknown client argument \"-x\"; use --config PATH or -c PATH"},
      {{"-"}, std::nullopt, false, "unknown client argument \"-\"; use --config PATH or -c PATH"},
      {{"--configfile"}, std::nullopt, false, "unknown client argument \"--configfile\"; use --config PATH or -c PATH"},
      {{"-ca.toml"}, std::nullopt, false, "unknown client argument \"-ca.toml\"; use --config PATH or -c PATH"},
      // Debug form: quotes and control characters escaped.
      {{"a\"b\n"}, std::nullopt, false, "unknown client argument \"a\\\"b\\n\"; use --config PATH or -c PATH"},
      {{"\xff"}, std::nullopt, false, "client arguments must be valid UTF-8"},
      {{"-c", "\xff"}, std::nullopt, false, "config path must be valid UTF-8"},
  };
  for (const ArgsCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    auto parsed = parse_client_settings_args(c.args);
    if (c.error) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().chain(), *c.error);
    } else if (c.usage) {
      ASSERT_TRUE(parsed) << parsed.error().chain();
      EXPECT_TRUE(std::holds_alternative<UsageRequested>(*parsed));
    } else {
      ASSERT_TRUE(parsed) << parsed.error().chain();
      ASSERT_TRUE(std::holds_alternative<SettingsPath>(*parsed));
      EXPECT_EQ(std::get<SettingsPath>(*parsed).path, *c.path);
      EXPECT_EQ(std::get<SettingsPath>(*parsed).named, !c.args.empty());
    }
  }
}

// ---- The runtime settings file ----

TEST(RuntimeSettingsFile, AMissingFileNamedByConfigIsNamedInAWarning) {
  test::TempDir dir;
  const std::string present = dir.write("client.toml", "start_in_world = true\n");
  struct Case {
    SettingsPath settings;
    bool start_in_world;
    std::vector<std::string> warnings;
  };
  // Two rows ask for an absent file and differ in the flag beside the path: with true a warning
  // naming the path is due, with false none. Neither is a failure, since both still load the
  // defaults.
  const std::vector<Case> cases = {
      {{dir.file("clinet.toml"), true},
       false,
       {"warning could not find the client settings file named by --config; using defaults path=" +
        dir.file("clinet.toml")}},
      {{present, true}, true, {}},
      // The default file may be absent without a word.
      {{dir.file("client_settings.toml"), false}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.path);
    // The capture is opened anew for each row and before the load, so a warning from one row
    // cannot count for the next.
    test::LogCapture logs{std::string(kLogTarget)};
    auto loaded = load_runtime_settings(c.settings);
    ASSERT_TRUE(loaded) << loaded.error().chain();
    EXPECT_EQ(loaded->start_in_world, c.start_in_world);
    EXPECT_EQ(loaded->settings_path, c.settings.path);
    EXPECT_EQ(logs.starting("warning"), c.warnings);
  }
}

// context() wraps from the outside, so the phrase added last becomes the headline and the original
// error comes last. One cause stands alone; with two, numbering starts at 0 below the headline.
TEST(ErrorReport, CausesAreIndentedAndNumberedWhenSeveral) {
  EXPECT_EQ(error_report(Error("--config requires a file path")), "Error: --config requires a file path");
  EXPECT_EQ(error_report(Error("no device").context("initialize Vulkan")),
            "Error: initialize Vulkan\n\nCaused by:\n    no device");
  EXPECT_EQ(error_report(Error("no device").context("create the instance").context("initialize Vulkan")),
            "Error: initialize Vulkan\n\nCaused by:\n    0: create the instance\n    1: no device");
}

// Both calls write to the same stream, so the final text also proves that the successful one
// printed nothing. The expected text ends in a newline that error_report itself does not produce.
TEST(ErrorReport, ExitStatusPrintsTheReportOnlyOnFailure) {
  test::TempDir dir;
  const std::string path = dir.file("err.txt");
  std::FILE* f = std::fopen(path.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(exit_status(ok(), f), 0);
  EXPECT_EQ(exit_status(fail(Error("b").context("a")), f), 1);
  std::fclose(f);
  std::string text;
  f = std::fopen(path.c_str(), "r");
  char buf[256];
  while (std::fgets(buf, sizeof buf, f) != nullptr) text += buf;
  std::fclose(f);
  EXPECT_EQ(text, "Error: a\n\nCaused by:\n    b\n");
}

// ---- ".env" ----

TEST(Dotenv, AllowedNames) {
  for (const char* yes : {"KESTROVE_AUTH_URL", "KESTROVE_START_IN_WORLD", "SPDLOG_LEVEL"}) {
    EXPECT_TRUE(dotenv_name_allowed(yes)) << yes;
  }
  // The near misses mark the limits: the bare prefix with nothing after it, the prefix in lower
  // case, and SPDLOG_LEVEL with a letter in front, which rules out a match on the end of a name.
  for (const char* no : {"PATH", "BROWSER", "LD_PRELOAD", "HOME", "KESTROVE_", "kestrove_auth_url", "XSPDLOG_LEVEL"}) {
    EXPECT_FALSE(dotenv_name_allowed(no)) << no;
  }
}

// A "#" starts a comment after a space but belongs to the value in "a#b" and inside single quotes.
// Double quotes turn \n and \" into the characters they stand for, single quotes keep the text
// literally, and a carriage return before the line end is dropped. An empty value is still an
// entry.
TEST(Dotenv, ParsesValueForms) {
  auto entries = parse_dotenv(
      "# comment\n"
      "\n"
      "KESTROVE_A=plain\n"
      "export KESTROVE_B = spaced value  # trailing comment\n"
      "KESTROVE_C='single # kept $HOME'\n"
      "KESTROVE_D=\"line\\nbreak \\\"q\\\"\"\r\n"
      "KESTROVE_E=\n"
      "KESTROVE_F=a#b\n");
  ASSERT_TRUE(entries) << entries.error().chain();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"KESTROVE_A", "plain"},
      {"KESTROVE_B", "spaced value"},
      {"KESTROVE_C", "single # kept $HOME"},
      {"KESTROVE_D", "line\nbreak \"q\""},
      {"KESTROVE_E", ""},
      {"KESTROVE_F", "a#b"},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(Dotenv, MalformedFilesAreRefused) {
  // In order: no equals sign, an empty name, a quote that is not closed, text after a closing
  // quote, and a name that starts with a digit.
  for (const char* bad : {"KESTROVE_A\n", "=value\n", "KESTROVE_A=\"open\n", "KESTROVE_A='x' tail\n", "1A=b\n"}) {
    EXPECT_FALSE(parse_dotenv(bad)) << bad;
  }
}

// One name per outcome: the new one is set, the one already in the environment keeps its value and
// is in neither list, and the one outside the allowed names is reported as ignored. The
// environment belongs to the whole process, so it is prepared before the load and tidied up
// afterwards.
TEST(Dotenv, SetsOnlyAllowedNamesThatAreNotSetAlready) {
  test::TempDir dir;
  const std::string path = dir.write(".env",
                                     "KESTROVE_DOTENV_TEST_NEW=from-file\n"
                                     "KESTROVE_DOTENV_TEST_SET=from-file\n"
                                     "DOTENV_TEST_PATHLIKE=/evil\n");
  ::setenv("KESTROVE_DOTENV_TEST_SET", "from-env", 1);
  ::unsetenv("KESTROVE_DOTENV_TEST_NEW");
  ::unsetenv("DOTENV_TEST_PATHLIKE");
  const auto outcome = load_dotenv(path);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->set, std::vector<std::string>{"KESTROVE_DOTENV_TEST_NEW"});
  EXPECT_EQ(outcome->ignored, std::vector<std::string>{"DOTENV_TEST_PATHLIKE"});
  EXPECT_STREQ(::getenv("KESTROVE_DOTENV_TEST_NEW"), "from-file");
  EXPECT_STREQ(::getenv("KESTROVE_DOTENV_TEST_SET"), "from-env");
  EXPECT_EQ(::getenv("DOTENV_TEST_PATHLIKE"), nullptr);
  ::unsetenv("KESTROVE_DOTENV_TEST_NEW");
  ::unsetenv("KESTROVE_DOTENV_TEST_SET");
}

// The variable is cleared before the load, since a value inherited from the shell would otherwise
// look like a partly applied file.
TEST(Dotenv, MissingOrMalformedFileSetsNothing) {
  test::TempDir dir;
  EXPECT_FALSE(load_dotenv(dir.file(".env")));
  const std::string bad = dir.write("bad/.env", "KESTROVE_DOTENV_TEST_PARTIAL=x\nnot a line\n");
  ::unsetenv("KESTROVE_DOTENV_TEST_PARTIAL");
  EXPECT_FALSE(load_dotenv(bad));
  // Nothing of a malformed file is applied, not even the lines before the fault.
  EXPECT_EQ(::getenv("KESTROVE_DOTENV_TEST_PARTIAL"), nullptr);
}

}  // namespace
}  // namespace kestrove::app
