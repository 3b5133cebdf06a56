#include "config/runtime_config/server_settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/settings/config_test_support.hpp"

namespace kestrove::runtime_config {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::write_file;

// The server reads "server_settings.toml" from the working directory: each test runs in a
// folder of its own, with none of the server's variables set.
class ServerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    old_cwd_ = cwd;
    std::free(cwd);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd_.c_str()), 0); }

  EnvGuard env{"KESTROVE_DEFAULT_ZONE", "KESTROVE_QUIC_CERT", "KESTROVE_QUIC_KEY", "KESTROVE_DATABASE_URL"};
  TempDir dir;

 private:
  std::string old_cwd_;
};

TEST_F(ServerSettingsTest, NoFileGivesTheDefaults) {
  auto r = ServerRuntimeSettings::load();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->default_zone, "mistwood_start");
  EXPECT_EQ(r->quic_cert, ".dev-certs/server-cert.pem");
  EXPECT_EQ(r->quic_key, ".dev-certs/server-key.pem");
  EXPECT_EQ(r->database_url, "postgres://kestrove:trialpass_42@127.0.0.1:5432/kestrove");
  EXPECT_EQ(*r, ServerRuntimeSettings::defaults());
}

TEST_F(ServerSettingsTest, FileTable) {
  struct Case {
    const char* text;
    const char* error;  // under "parse settings from server_settings.toml"; null: loads
    ServerRuntimeSettings expected{};
  };
  ServerRuntimeSettings zone_only;
  zone_only.default_zone = "harbour";
  ServerRuntimeSettings all{"z", "c.pem", "k.pem", "postgres://u@h/db"};
  const std::vector<Case> cases = {
      {"", nullptr, {}},
      {"default_zone = \"harbour\"\n", nullptr, zone_only},
      {"default_zone = \"z\"\nquic_cert = \"c.pem\"\nquic_key = \"k.pem\"\ndatabase_url = \"postgres://u@h/db\"\n",
       nullptr, all},
      {"port = 4455\n",
       "TOML parse error at line 1, column 1\n  |\n1 | port = 4455\n  | ^^^^\n"
       "unknown field `port`, expected one of `default_zone`, `quic_cert`, `quic_key`, `database_url`"},
      {"quic_cert = 5\n",
       "TOML parse error at line 1, column 13\n  |\n1 | quic_cert = 5\n  |             ^\n"
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("server_settings.toml", c.text);
    auto r = ServerRuntimeSettings::load();
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().phrases(), (std::vector<std::string>{"parse settings from server_settings.toml", c.error}));
    }
  }
}

TEST_F(ServerSettingsTest, ErrorsNeverShowTheDatabasePassword) {
  struct Case {
    const char* text;
    const char* frame;  // under "parse settings from server_settings.toml"
  } cases[] = {
      {"database_url = \"postgres://kestrove:s3cret@db:5432/kestrove\" # prod\nport = 1\n", nullptr},
      {"database_url = \"postgres://kestrove:s3cret@db/kestrove\" x\n",
       "TOML parse error at line 1, column 57\n  |\n1 | database_url = [REDACTED]\n  |                ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'"},
      {"database_url = 'host=db password=s3cret\n", nullptr},
      {"default_zone = \"postgres://kestrove:s3cret@db/kestrove\"\nquic_cert = 1\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("server_settings.toml", c.text);
    auto r = ServerRuntimeSettings::load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().find("s3cret"), std::string::npos) << r.error().chain();
    if (c.frame) {
      EXPECT_EQ(r.error().phrases(), (std::vector<std::string>{"parse settings from server_settings.toml", c.frame}));
    }
  }
}

TEST_F(ServerSettingsTest, EnvironmentOverrides) {
  write_file("server_settings.toml", "quic_key = \"file.key\"\ndefault_zone = \"harbour\"\n");
  env.set("KESTROVE_QUIC_KEY", "env.key");
  env.set("KESTROVE_DATABASE_URL", "");
  env.set("KESTROVE_QUIC_CERT", " spaced.pem ");
  auto r = ServerRuntimeSettings::load();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->quic_key, "env.key");
  EXPECT_EQ(r->database_url, "");
  EXPECT_EQ(r->quic_cert, " spaced.pem ");
  EXPECT_EQ(r->default_zone, "harbour");
}

TEST_F(ServerSettingsTest, ErrorsInOrder) {
  env.set("KESTROVE_DATABASE_URL", "\xff\xfe");
  auto r = ServerRuntimeSettings::load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "KESTROVE_DATABASE_URL must contain valid UTF-8");

  // A file problem is reported before any variable is read.
  write_file("server_settings.toml", "default_zone = \"\xff\"\n");
  r = ServerRuntimeSettings::load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "read settings from server_settings.toml: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace kestrove::runtime_config
