#include "net/credential_store/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/keyring/keyring.hpp"
#include "net/trust/test_support.hpp"

namespace kestrove::credential_store {
namespace {

using kestrove::testing::run_command;

const std::string kToken = std::string(42, 'r') + "E";

bool keyring_available() { return std::getenv("KESTROVE_TEST_KEYRING") != nullptr; }

// A URL no other test uses: the tests share one keyring and may run at the same time.
std::string fresh_url() {
  std::random_device rd;
  return "https://accounts-" + std::to_string(rd()) + "-" + std::to_string(rd()) + ".example";
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_available()) GTEST_SKIP() << "no Secret Service (run under scripts/with-services)";
  }
  void TearDown() override {
    if (keyring_available()) (void)clear(url_);
  }
  const std::string url_ = fresh_url();
};

TEST_F(CredentialStoreTest, NeverStoredIsNone) {
  auto r = load(url_);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_FALSE(*r);
}

TEST_F(CredentialStoreTest, StoreLoadOverwriteClear) {
  ASSERT_TRUE(store(url_, kToken));
  EXPECT_EQ(*load(url_), kToken);
  // The URL text is the name as configured: the same origin spelt differently is another entry.
  EXPECT_EQ(*load(url_ + "/"), std::nullopt);

  const std::string newer = std::string(42, 'n') + "A";
  ASSERT_TRUE(store(url_, newer));
  EXPECT_EQ(*load(url_), newer);

  ASSERT_TRUE(clear(url_));
  EXPECT_EQ(*load(url_), std::nullopt);
  EXPECT_TRUE(clear(url_));  // nothing left to delete is still success
}

TEST_F(CredentialStoreTest, SecretIsKeptAsGiven) {
  // The store does not judge the token's form; whatever was stored comes back byte for byte.
  const std::string odd = std::string("token with spaces, ✓ and a NUL \0 inside", 42);
  ASSERT_TRUE(store(url_, odd));
  EXPECT_EQ(*load(url_), odd);
}

TEST_F(CredentialStoreTest, EntriesAreSeparatePerUrl) {
  const std::string other = fresh_url();
  ASSERT_TRUE(store(url_, kToken));
  EXPECT_EQ(*load(other), std::nullopt);
  ASSERT_TRUE(clear(other));
  EXPECT_EQ(*load(url_), kToken);
}

TEST(CredentialStoreNames, RefusedNamesFailOnOpen) {
  // Refused before the store is contacted, so this holds with or without a Secret Service.
  for (const std::string& bad : std::vector<std::string>{std::string("https://a.example/\xFF"), std::string("https://a\0.example", 19)}) {
    auto loaded = load(bad);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "open the operating-system credential store");
    auto stored = store(bad, kToken);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().display(), "open the operating-system credential store");
    auto cleared = clear(bad);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().display(), "open the operating-system credential store");
  }
}

// The store with no session bus at all: every operation is an error with its phrase, never none.
// libsecret keeps its bus connection for the life of the process, so this runs in a child
// process of its own (the test binary again, with only the test below) whose bus address points
// at a socket that does not exist.
TEST(CredentialStoreNoBus, EveryOperationFails) {
  const std::string missing = "unix:path=/nonexistent/kestrove-test-bus";
  const int status = run_command({"env", "DBUS_SESSION_BUS_ADDRESS=" + missing, "KESTROVE_TEST_NO_BUS_CHILD=1",
                                  std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=CredentialStoreNoBusChild.*"});
  EXPECT_EQ(status, 0) << "the child's checks failed; run it alone to see them";
}

TEST(CredentialStoreNoBusChild, Checks) {
  if (!std::getenv("KESTROVE_TEST_NO_BUS_CHILD")) GTEST_SKIP() << "runs as a child of CredentialStoreNoBus";
  const std::string url = fresh_url();
  auto loaded = load(url);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "read remembered Kestrove session");
  auto stored = store(url, kToken);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "save remembered Kestrove session");
  EXPECT_EQ(stored.error().chain().find(kToken), std::string::npos);
  auto cleared = clear(url);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().display(), "remove remembered Kestrove session");
  EXPECT_NE(cleared.error().chain().find("Secret Service"), std::string::npos) << cleared.error().chain();
}

// A keyring that is locked and cannot be unlocked (no one is there to answer the prompt): reading,
// writing or removing the entry is an error, never "none" or "removed". Locking would disturb the other tests, so this
// runs in a child process with a keyring of its own.
TEST(CredentialStoreLocked, ReadWriteAndClearFail) {
  if (run_command({"sh", "-c", "command -v dbus-run-session && command -v gnome-keyring-daemon"}) != 0) {
    GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
  }
  const int status = run_command({"tests/net/credential_store/private_keyring.sh", "env", "KESTROVE_TEST_LOCKED_CHILD=1",
                                  std::filesystem::read_symlink("/proc/self/exe").string(),
                                  "--gtest_filter=CredentialStoreLockedChild.*"});
  EXPECT_EQ(status, 0) << "the child's checks failed; run tests/net/credential_store/private_keyring.sh with it";
}

TEST(CredentialStoreLockedChild, Checks) {
  if (!std::getenv("KESTROVE_TEST_LOCKED_CHILD")) GTEST_SKIP() << "runs as a child of CredentialStoreLocked";
  const std::string url = fresh_url();
  ASSERT_TRUE(store(url, kToken));
  ASSERT_TRUE(keyring::lock_all_collections());
  auto loaded = load(url);
  ASSERT_FALSE(loaded) << "a locked entry read as " << (*loaded ? "a token" : "none");
  EXPECT_EQ(loaded.error().display(), "read remembered Kestrove session");
  auto stored = store(url, std::string(42, 'x') + "A");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "save remembered Kestrove session");
  EXPECT_EQ(stored.error().chain().find(kToken), std::string::npos);
  // "Forget Saved Login" must not tell the player the session is gone while it stays stored.
  auto cleared = clear(url);
  ASSERT_FALSE(cleared) << "a locked entry was reported removed";
  EXPECT_EQ(cleared.error().display(), "remove remembered Kestrove session");
  EXPECT_NE(cleared.error().chain().find("locked"), std::string::npos) << cleared.error().chain();
}

}  // namespace
}  // namespace kestrove::credential_store
