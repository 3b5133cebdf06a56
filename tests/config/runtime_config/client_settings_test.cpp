#include "config/runtime_config/client_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "config/runtime_config/runtime_config.hpp"
#include "config/settings/config_test_support.hpp"

namespace kestrove::runtime_config {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kLogTarget = "kestrove_online::runtime_config";
constexpr const char* kRetiredWarning =
    "warning|ignoring the retired [ui] button theme settings; the menus now use the HUD style path=";

// Every test starts with none of the client's variables set.
class ClientSettingsTest : public ::testing::Test {
 protected:
  EnvGuard env{"KESTROVE_SERVER_ADDR", "KESTROVE_QUIC_SERVER_NAME", "KESTROVE_QUIC_CA",
               "KESTROVE_AUTH_URL",    "KESTROVE_AUTH_CA",          "KESTROVE_START_IN_WORLD"};
  TempDir dir;
  LogCapture log{kLogTarget};

  Result<ClientRuntimeSettings> load_text(std::string_view text) {
    write_file(path(), text);
    return ClientRuntimeSettings::load_from_path(path());
  }
  std::string path() const { return dir.file("client_settings.toml"); }
};

TEST_F(ClientSettingsTest, DefaultsAreTheDocumentedValues) {
  const ClientRuntimeSettings d = ClientRuntimeSettings::defaults();
  EXPECT_EQ(d.server_addr, "127.0.0.1:4455");
  EXPECT_EQ(d.quic_server_name, "localhost");
  EXPECT_EQ(d.quic_ca, std::nullopt);
  EXPECT_EQ(d.auth_url, "https://localhost:8443");
  EXPECT_EQ(d.auth_ca, std::nullopt);
  EXPECT_FALSE(d.start_in_world);
  EXPECT_EQ(d.rendering, (RenderingSettings{16, true}));
  EXPECT_FALSE(d.ui);
  EXPECT_EQ(d.settings_path, "client_settings.toml");
  EXPECT_TRUE(check_auth_url(d.auth_url));
}

struct FileCase {
  const char* name;
  const char* text;
  // Either a check of the loaded value or the expected error chain after the path's phrase.
  std::function<void(const ClientRuntimeSettings&)> check;
  const char* error = nullptr;
  bool parse_phrase = true;  // the error stands under "parse settings from {}"
};

TEST_F(ClientSettingsTest, FileTable) {
  const std::vector<FileCase> cases = {
      {"empty", "", [](const auto& s) { EXPECT_EQ(s.rendering, (RenderingSettings{16, true})); }},
      {"rendering only steps", "[rendering]\nfog_march_steps = 8\n",
       [](const auto& s) { EXPECT_EQ(s.rendering, (RenderingSettings{8, true})); }},
      {"steps 4", "[rendering]\nfog_march_steps = 4\n", [](const auto& s) { EXPECT_EQ(s.rendering.fog_march_steps, 4u); }},
      {"steps 32", "[rendering]\nfog_march_steps = 32\n",
       [](const auto& s) { EXPECT_EQ(s.rendering.fog_march_steps, 32u); }},
      {"steps 3", "[rendering]\nfog_march_steps = 3\n", nullptr, "[rendering].fog_march_steps must be between 4 and 32",
       false},
      {"steps 33", "[rendering]\nfog_march_steps = 33\n", nullptr,
       "[rendering].fog_march_steps must be between 4 and 32", false},
      {"steps -1", "[rendering]\nfog_march_steps = -1\n", nullptr,
       "TOML parse error at line 2, column 19\n  |\n2 | fog_march_steps = -1\n  |                   ^^\n"
       "invalid value: integer `-1`, expected an integer from 0 to 4294967295"},
      {"steps above u32", "rendering.fog_march_steps = 4294967296\n", nullptr,
       "TOML parse error at line 1, column 29\n  |\n1 | rendering.fog_march_steps = 4294967296\n"
       "  |                             ^^^^^^^^^^\n"
       "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295"},
      {"unknown top-level key", "server_addr = \"a:1\"\nserver = 1\n", nullptr,
       "TOML parse error at line 2, column 1\n  |\n2 | server = 1\n  | ^^^^^^\n"
       "unknown field `server`, expected one of `server_addr`, `quic_server_name`, `quic_ca`, `auth_url`, "
       "`auth_ca`, `start_in_world`, `rendering`, `ui`"},
      {"unknown rendering key", "[rendering]\nfog_steps = 8\n", nullptr,
       "TOML parse error at line 2, column 1\n  |\n2 | fog_steps = 8\n  | ^^^^^^^^^\n"
       "unknown field `fog_steps`, expected `fog_march_steps` or `see_through_occluders`"},
      {"rendering of the wrong type", "rendering = 5\n", nullptr,
       "TOML parse error at line 1, column 13\n  |\n1 | rendering = 5\n  |             ^\n"
       "invalid type: integer `5`, expected struct RenderingSettings"},
      {"string of the wrong type", "server_addr = true\n", nullptr,
       "TOML parse error at line 1, column 15\n  |\n1 | server_addr = true\n  |               ^^^^\n"
       "invalid type: boolean `true`, expected a string"},
      {"rendering as an array", "rendering = [8, false, \"more\"]\n",
       [](const auto& s) { EXPECT_EQ(s.rendering, (RenderingSettings{8, false})); }},
      {"rendering as a short array", "rendering = [8]\n",
       [](const auto& s) { EXPECT_EQ(s.rendering, (RenderingSettings{8, true})); }},
      {"rendering inline", "rendering = { see_through_occluders = false }\n",
       [](const auto& s) { EXPECT_EQ(s.rendering, (RenderingSettings{16, false})); }},
      {"rendering dotted", "rendering.fog_march_steps = 12\n",
       [](const auto& s) { EXPECT_EQ(s.rendering, (RenderingSettings{12, true})); }},
      {"every key",
       "server_addr = \"10.0.0.1:9\"\nquic_server_name = \"game\"\nquic_ca = \"ca.pem\"\n"
       "auth_url = \"https://auth.example\"\nauth_ca = \"\"\nstart_in_world = true\n",
       [](const auto& s) {
         EXPECT_EQ(s.server_addr, "10.0.0.1:9");
         EXPECT_EQ(s.quic_server_name, "game");
         EXPECT_EQ(s.quic_ca, "ca.pem");
         EXPECT_EQ(s.auth_url, "https://auth.example");
         EXPECT_EQ(s.auth_ca, "");  // an empty string sets an empty path
         EXPECT_TRUE(s.start_in_world);
       }},
      {"malformed", "server_addr = \n", nullptr,
       "TOML parse error at line 1, column 15\n  |\n1 | server_addr = \n  |               ^\n"
       "Error while parsing key-value pair: expected value, saw '\\n'"},
      {"bad auth_url in the file", "auth_url = \"http://localhost\"\n", nullptr,
       "client auth_url must be an HTTPS origin without credentials, path, query, or fragment", false},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_text(c.text);
    if (c.check) {
      ASSERT_TRUE(r) << r.error().chain();
      c.check(*r);
      EXPECT_EQ(r->settings_path, path());
    } else {
      ASSERT_FALSE(r);
      if (c.parse_phrase) {
        EXPECT_EQ(r.error().phrases(), (std::vector<std::string>{"parse settings from " + path(), c.error}));
      } else {
        EXPECT_EQ(r.error().chain(), c.error);
      }
    }
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ClientSettingsTest, MissingFileGivesDefaultsAndStillTakesTheEnvironment) {
  env.set("KESTROVE_SERVER_ADDR", "192.0.2.1:4455");
  const std::string missing = dir.file("nowhere.toml");
  auto r = ClientRuntimeSettings::load_from_path(missing);
  ASSERT_TRUE(r) << r.error().chain();
  ClientRuntimeSettings expected;
  expected.server_addr = "192.0.2.1:4455";
  expected.settings_path = missing;
  EXPECT_EQ(*r, expected);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ClientSettingsTest, UnreadableFilesAreReadErrors) {
  write_file(path(), "server_addr = \"\xff\"\n");
  auto r = ClientRuntimeSettings::load_from_path(path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "read settings from " + path() + ": stream did not contain valid UTF-8");

  auto folder = ClientRuntimeSettings::load_from_path(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().chain(), "read settings from " + dir.path() + ": Is a directory (os error 21)");
}

TEST_F(ClientSettingsTest, RetiredUiTableWarnsOnceAndIsDropped) {
  for (const char* text : {"[ui]\n", "[ui]\nbutton_theme = \"stone\"\n[ui.colors]\na = 1\n", "ui = 3\n"}) {
    SCOPED_TRACE(text);
    LogCapture capture{kLogTarget};
    auto r = load_text(text);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_FALSE(r->ui);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{kRetiredWarning + path()}));
  }
}

TEST_F(ClientSettingsTest, RetiredUiWarningComesBeforeTheAuthUrlCheck) {
  env.set("KESTROVE_AUTH_URL", "https://localhost/path");
  auto r = load_text("[ui]\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "client auth_url must be an HTTPS origin without credentials, path, query, or fragment");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kRetiredWarning + path()}));
}

struct EnvCase {
  std::vector<std::pair<const char*, const char*>> vars;
  std::function<void(const ClientRuntimeSettings&)> check;
  const char* error = nullptr;
  const char* file = "";
};

TEST_F(ClientSettingsTest, EnvironmentTable) {
  auto start = [](bool expected) {
    return [expected](const ClientRuntimeSettings& s) { EXPECT_EQ(s.start_in_world, expected); };
  };
  const char* kStartError = "KESTROVE_START_IN_WORLD must be true, false, 1, or 0";
  const std::vector<EnvCase> cases = {
      {{{"KESTROVE_START_IN_WORLD", " TRUE\t"}}, start(true)},
      {{{"KESTROVE_START_IN_WORLD", "\u00a0true\u2003"}}, start(true)},  // Unicode blanks are trimmed
      {{{"KESTROVE_START_IN_WORLD", "1"}}, start(true)},
      {{{"KESTROVE_START_IN_WORLD", "False"}}, start(false)},
      {{{"KESTROVE_START_IN_WORLD", "0"}}, start(false), nullptr, "start_in_world = true\n"},
      {{{"KESTROVE_START_IN_WORLD", "yes"}}, nullptr, kStartError},
      {{{"KESTROVE_START_IN_WORLD", "on"}}, nullptr, kStartError},
      {{{"KESTROVE_START_IN_WORLD", "2"}}, nullptr, kStartError},
      {{{"KESTROVE_START_IN_WORLD", ""}}, nullptr, kStartError},
      {{{"KESTROVE_SERVER_ADDR", ""}}, [](const auto& s) { EXPECT_EQ(s.server_addr, ""); }},
      {{{"KESTROVE_QUIC_SERVER_NAME", " game "}}, [](const auto& s) { EXPECT_EQ(s.quic_server_name, " game "); }},
      {{{"KESTROVE_QUIC_CA", ""}}, [](const auto& s) { EXPECT_EQ(s.quic_ca, ""); }},
      {{{"KESTROVE_AUTH_CA", "/etc/auth.pem"}}, [](const auto& s) { EXPECT_EQ(s.auth_ca, "/etc/auth.pem"); }},
      {{{"KESTROVE_AUTH_URL", "https://auth.example:9443/"}},
       [](const auto& s) { EXPECT_EQ(s.auth_url, "https://auth.example:9443/"); },  // kept as written
       nullptr, "auth_url = \"https://other.example\"\n"},
      {{{"KESTROVE_QUIC_CA", "env.pem"}}, [](const auto& s) { EXPECT_EQ(s.quic_ca, "env.pem"); }, nullptr,
       "quic_ca = \"file.pem\"\n"},
      {{{"KESTROVE_AUTH_URL", "\xff"}}, nullptr, "KESTROVE_AUTH_URL must contain valid UTF-8"},
      // Checks run in order: a variable that is not UTF-8, then the start flag, then the fog
      // range, then the account-service URL.
      {{{"KESTROVE_START_IN_WORLD", "\xc3"}, {"KESTROVE_SERVER_ADDR", "ok"}}, nullptr,
       "KESTROVE_START_IN_WORLD must contain valid UTF-8"},
      {{{"KESTROVE_START_IN_WORLD", "maybe"}, {"KESTROVE_AUTH_CA", "\xff"}}, nullptr,
       "KESTROVE_AUTH_CA must contain valid UTF-8"},
      {{{"KESTROVE_START_IN_WORLD", "maybe"}}, nullptr, kStartError, "rendering.fog_march_steps = 3\n"},
      {{{"KESTROVE_AUTH_URL", "http://x"}}, nullptr, "[rendering].fog_march_steps must be between 4 and 32",
       "rendering.fog_march_steps = 3\n"},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.vars.front().first + std::string("=") + c.vars.front().second);
    EnvGuard vars;
    for (const auto& [name, value] : c.vars) vars.set(name, value);
    auto r = load_text(c.file);
    if (c.check) {
      ASSERT_TRUE(r) << r.error().chain();
      c.check(*r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), c.error);
    }
  }
}

struct AuthUrlCase {
  const char* url;
  enum { Ok, NotAbsolute, NotOrigin } outcome;
  const char* parser_error = nullptr;
};

TEST(AuthUrlTest, OriginRule) {
  const std::vector<AuthUrlCase> cases = {
      {"https://localhost:8443", AuthUrlCase::Ok},
      {"https://localhost:8443/", AuthUrlCase::Ok},
      {"HTTPS://Auth.Example.COM", AuthUrlCase::Ok},
      {"https://127.0.0.1", AuthUrlCase::Ok},
      {"https://[::1]:8443", AuthUrlCase::Ok},
      {"  https://localhost  ", AuthUrlCase::Ok},  // surrounding blanks are not part of a URL
      {"http://localhost:8443", AuthUrlCase::NotOrigin},
      {"https://user@localhost:8443", AuthUrlCase::NotOrigin},
      {"https://:secret@localhost:8443", AuthUrlCase::NotOrigin},
      {"https://user:secret@localhost:8443", AuthUrlCase::NotOrigin},
      {"https://localhost:8443/auth", AuthUrlCase::NotOrigin},
      {"https://localhost:8443/?", AuthUrlCase::NotOrigin},
      {"https://localhost:8443?a=1", AuthUrlCase::NotOrigin},
      {"https://localhost:8443/#", AuthUrlCase::NotOrigin},
      {"localhost:8443", AuthUrlCase::NotOrigin},  // the scheme is "localhost"
      {"mailto:auth@example.com", AuthUrlCase::NotOrigin},
      {"file:///etc/passwd", AuthUrlCase::NotOrigin},
      {"localhost", AuthUrlCase::NotAbsolute, "relative URL without a base"},
      {"", AuthUrlCase::NotAbsolute, "relative URL without a base"},
      {"https://", AuthUrlCase::NotAbsolute, "empty host"},
      {"https://localhost:99999", AuthUrlCase::NotAbsolute, "invalid port number"},
      {"https://local host", AuthUrlCase::NotAbsolute, "invalid domain character"},
      {"https://[::1", AuthUrlCase::NotAbsolute, "invalid IPv6 address"},
  };
  for (const AuthUrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_auth_url(c.url);
    switch (c.outcome) {
      case AuthUrlCase::Ok:
        EXPECT_TRUE(r) << r.error().chain();
        break;
      case AuthUrlCase::NotAbsolute:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().phrases(),
                  (std::vector<std::string>{"client auth_url must be an absolute HTTPS URL", c.parser_error}));
        break;
      case AuthUrlCase::NotOrigin:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(),
                  "client auth_url must be an HTTPS origin without credentials, path, query, or fragment");
        break;
    }
  }
}

TEST(RenderingSettingsTest, ValidateBounds) {
  for (std::uint32_t steps : {4u, 16u, 32u}) EXPECT_TRUE((RenderingSettings{steps, true}.validate()));
  for (std::uint32_t steps : {0u, 3u, 33u, 4000000000u}) {
    auto r = RenderingSettings{steps, true}.validate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "[rendering].fog_march_steps must be between 4 and 32");
  }
}

// ---- The layout-keeping rewrite -----------------------------------------------------------------

TEST_F(ClientSettingsTest, RewriteOnMissingFileCreatesOnlyTheTable) {
  ClientRuntimeSettings s;
  s.settings_path = path();
  ASSERT_TRUE(s.save_rendering_settings(8, false));
  EXPECT_EQ(read_file(path()), "[rendering]\nfog_march_steps = 8\nsee_through_occluders = false\n");
  EXPECT_EQ(s.rendering, (RenderingSettings{8, false}));
}

TEST_F(ClientSettingsTest, RewriteKeepsEveryOtherByte) {
  struct Case {
    const char* before;
    const char* after;
  };
  const std::vector<Case> cases = {
      // No [rendering] table: it is appended, the rest stays byte for byte.
      {"# my settings\nserver_addr = \"a:1\" # lan\n\n[ui]\nbutton_theme = \"stone\"\n",
       "# my settings\nserver_addr = \"a:1\" # lan\n\n[ui]\nbutton_theme = \"stone\"\n\n"
       "[rendering]\nfog_march_steps = 24\nsee_through_occluders = false\n"},
      {"server_addr = \"a:1\"", "server_addr = \"a:1\"\n\n[rendering]\nfog_march_steps = 24\nsee_through_occluders = false\n"},
      // Both keys present: each entry is written afresh, a comment after the old value goes,
      // the line's indentation and everything else stays.
      {"# top\n[rendering] # fog\n  fog_march_steps = 16 # default\n\n# occluders\nsee_through_occluders = true\n"
       "extra = 1\n\n[ui]\nx = 2\n",
       "# top\n[rendering] # fog\n  fog_march_steps = 24\n\n# occluders\nsee_through_occluders = false\n"
       "extra = 1\n\n[ui]\nx = 2\n"},
      // A missing key goes after the table's last entry, before the comments that follow it.
      {"[rendering]\nfog_march_steps = 4\n# next table\n[ui]\n",
       "[rendering]\nfog_march_steps = 24\nsee_through_occluders = false\n# next table\n[ui]\n"},
      // A table without entries gets them under its header.
      {"[rendering]\n\n[ui]\n", "[rendering]\nfog_march_steps = 24\nsee_through_occluders = false\n\n[ui]\n"},
      // Dotted keys stay dotted.
      {"rendering.see_through_occluders = true # x\nserver_addr = \"a:1\"\n",
       "rendering.see_through_occluders = false\nrendering.fog_march_steps = 24\nserver_addr = \"a:1\"\n"},
      // A value over several lines is replaced whole; quoted keys are found too.
      {"[rendering]\n\"fog_march_steps\" = [\n  1,\n  2,\n] # old\nsee_through_occluders = true",
       "[rendering]\nfog_march_steps = 24\nsee_through_occluders = false"},
      // Windows line ends are kept and used for new lines.
      {"[rendering]\r\nfog_march_steps = 5\r\n", "[rendering]\r\nfog_march_steps = 24\r\nsee_through_occluders = false\r\n"},
      // A byte-order mark stays in front, and is no key.
      {"\xEF\xBB\xBFserver_addr = \"a:1\"\n[rendering]\nfog_march_steps = 5\n",
       "\xEF\xBB\xBFserver_addr = \"a:1\"\n[rendering]\nfog_march_steps = 24\nsee_through_occluders = false\n"},
      {"\xEF\xBB\xBF[rendering]\n", "\xEF\xBB\xBF[rendering]\nfog_march_steps = 24\nsee_through_occluders = false\n"},
      // A table implied only by a sub-table header gets its own header at the end.
      {"[rendering.extra]\na = 1\n", "[rendering.extra]\na = 1\n\n[rendering]\nfog_march_steps = 24\nsee_through_occluders = false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(path(), c.before);
    ASSERT_TRUE(save_rendering_settings_to_path(path(), RenderingSettings{24, false}));
    EXPECT_EQ(read_file(path()), c.after);
  }
}

TEST_F(ClientSettingsTest, RewriteThroughASymbolicLinkUpdatesTheFileItNames) {
  const std::string real = dir.file("real.toml");
  write_file(real, "server_addr = \"a:1\"\n");
  std::filesystem::create_symlink(real, path());
  ASSERT_TRUE(save_rendering_settings_to_path(path(), RenderingSettings{12, true}));
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(read_file(real), "server_addr = \"a:1\"\n\n[rendering]\nfog_march_steps = 12\nsee_through_occluders = true\n");
}

TEST_F(ClientSettingsTest, RewrittenFileLoadsWithTheNewValues) {
  write_file(path(), "server_addr = \"a:1\"\n[rendering]\nfog_march_steps = 8\n[ui]\n");
  auto loaded = ClientRuntimeSettings::load_from_path(path());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->save_rendering_settings(20, false));
  auto again = ClientRuntimeSettings::load_from_path(path());
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->rendering, (RenderingSettings{20, false}));
  EXPECT_EQ(again->server_addr, "a:1");
}

TEST_F(ClientSettingsTest, RewriteFailuresLeaveFileAndMemoryAlone) {
  auto expect_untouched = [&](const char* before, const std::string& error) {
    SCOPED_TRACE(before);
    write_file(path(), before);
    ClientRuntimeSettings s;
    s.settings_path = path();
    auto r = s.save_rendering_settings(8, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), error);
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(s.rendering, RenderingSettings{});
  };
  expect_untouched("rendering = { fog_march_steps = 8 }\n", "client setting [rendering] must be a TOML table");
  expect_untouched("rendering = [8, true]\n", "client setting [rendering] must be a TOML table");
  expect_untouched("[[rendering]]\nfog_march_steps = 8\n", "client setting [rendering] must be a TOML table");
  expect_untouched("rendering = 3\n", "client setting [rendering] must be a TOML table");
  expect_untouched("[rendering\n", "parse client settings from " + path());
  expect_untouched("[rendering]\nfog_march_steps = \xff\n", "read client settings from " + path());
  // A key written as its own sub-table cannot be replaced by a plain entry in place.
  expect_untouched("[rendering]\n[rendering.fog_march_steps]\na = 1\n",
                   "write client rendering settings to " + path());
}

TEST_F(ClientSettingsTest, RewriteRangeErrorComesBeforeAnyFileAccess) {
  ClientRuntimeSettings s;
  s.settings_path = dir.path();  // a folder: reading it would fail
  auto r = s.save_rendering_settings(40, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "[rendering].fog_march_steps must be between 4 and 32");
}

TEST_F(ClientSettingsTest, RewriteReportsWriteFailures) {
  ClientRuntimeSettings s;
  s.settings_path = dir.file("missing-folder/client_settings.toml");
  auto r = s.save_rendering_settings(8, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "write client rendering settings to " + s.settings_path);
  EXPECT_EQ(s.rendering, RenderingSettings{});

  s.settings_path = dir.path();
  r = s.save_rendering_settings(8, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "read client settings from " + dir.path());
}

TEST_F(ClientSettingsTest, RewriteLeavesNoTemporaryFiles) {
  write_file(path(), "[rendering]\nfog_march_steps = 8\n");
  ASSERT_TRUE(save_rendering_settings_to_path(path(), RenderingSettings{10, true}));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"client_settings.toml"}));
}

}  // namespace
}  // namespace kestrove::runtime_config
