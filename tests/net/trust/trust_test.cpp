#include "net/trust/trust.hpp"

#include <gtest/gtest.h>

#include "net/trust/test_support.hpp"

namespace kestrove::trust {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::TestPki;

constexpr const char* kKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "not a real key, only text between markers\n"
    "-----END PRIVATE KEY-----\n";

CertificateDer der_of(const std::string& pem_path) {
  PemScan scan = scan_pem_file(pem_path);
  EXPECT_EQ(scan.certificates.size(), 1u) << pem_path;
  return scan.certificates.at(0);
}

TEST(TrustTest, PlatformStoreAloneGivesThePlatformRoots) {
  PlatformRoots platform = read_platform_roots(std::string(kPlatformRootStore));
  ASSERT_TRUE(platform.errors.empty()) << render_error_list(platform.errors);
  ASSERT_FALSE(platform.certificates.empty());
  auto roots = load_root_certificates(std::nullopt);
  ASSERT_TRUE(roots) << roots.error().chain();
  EXPECT_EQ(*roots, platform.certificates);
}

TEST(TrustTest, BundleCertificatesFollowThePlatformRootsInFileOrder) {
  const TestPki& pki = TestPki::shared();
  TempDir dir;
  std::string bundle =
      dir.write("bundle.pem", "comment line before the first item\n" + read_file(pki.other_ca_pem) + kKeyPem +
                                  read_file(pki.ca_pem));
  auto roots = load_root_certificates(bundle);
  ASSERT_TRUE(roots) << roots.error().chain();
  std::size_t platform = read_platform_roots(std::string(kPlatformRootStore)).certificates.size();
  ASSERT_EQ(roots->size(), platform + 2);
  EXPECT_EQ((*roots)[platform], der_of(pki.other_ca_pem));
  EXPECT_EQ((*roots)[platform + 1], der_of(pki.ca_pem));
}

TEST(TrustTest, BundleWithoutCertificatesIsRefused) {
  TempDir dir;
  for (const std::string& contents : {std::string(), std::string(kKeyPem), std::string("just some text\n")}) {
    std::string path = dir.write("bundle.pem", contents);
    auto roots = load_root_certificates(path);
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().display(), "custom CA bundle " + path + " contains no certificates");
  }
}

TEST(TrustTest, MissingBundleNamesThePathOverTheSystemError) {
  TempDir dir;
  std::string path = dir.file("absent.pem");
  auto roots = load_root_certificates(path);
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error().display(), "open custom CA bundle " + path);
  EXPECT_EQ(roots.error().cause(), "No such file or directory (os error 2)");
}

TEST(TrustTest, MalformedBundleIsAParseError) {
  const TestPki& pki = TestPki::shared();
  TempDir dir;
  std::string good = read_file(pki.ca_pem);
  struct Case {
    std::string contents;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {good + "-----BEGIN CERTIFICATE-----\nMIIB\n", "certificate at line"},
      {"-----BEGIN CERTIFICATE-----\nMIIB!!!!\n-----END CERTIFICATE-----\n" + good, "invalid base64"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END PRIVATE KEY-----\n", "does not match"},
  };
  for (const Case& c : cases) {
    std::string path = dir.write("bundle.pem", c.contents);
    auto roots = load_root_certificates(path);
    ASSERT_FALSE(roots) << c.contents;
    EXPECT_EQ(roots.error().display(), "parse custom CA bundle " + path);
    EXPECT_NE(roots.error().cause().find(c.cause), std::string::npos) << roots.error().chain();
  }
  // A folder opens but cannot be read.
  auto roots = load_root_certificates(dir.path());
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error().display(), "parse custom CA bundle " + dir.path());
}

TEST(TrustTest, PartlyBrokenPlatformStoreWarnsOnceAndGoesOn) {
  const TestPki& pki = TestPki::shared();
  TempDir dir;
  std::string store = dir.write("store.crt", read_file(pki.ca_pem) +
                                                 "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n" +
                                                 read_file(pki.other_ca_pem));
  LogCapture log("kestrove_online::trust");
  auto roots = load_root_certificates(std::nullopt, store);
  ASSERT_TRUE(roots) << roots.error().chain();
  EXPECT_EQ(*roots, (RootCertificates{der_of(pki.ca_pem), der_of(pki.other_ca_pem)}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warning|some platform trust roots could not be loaded errors=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("invalid base64"), std::string::npos) << lines[0];
}

TEST(TrustTest, PlatformStoreWithNoUsableRootFailsEvenWithABundle) {
  const TestPki& pki = TestPki::shared();
  TempDir dir;
  std::string broken = dir.write("store.crt", "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n");
  std::string absent = dir.file("absent.crt");
  for (const std::string& store : {broken, absent}) {
    auto roots = load_root_certificates(pki.ca_pem, store);
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().display().rfind("load platform trust roots: [\"", 0), 0u) << roots.error().display();
    EXPECT_NE(roots.error().display().find(store), std::string::npos) << roots.error().display();
  }
}

TEST(TrustTest, EmptyPlatformStore) {
  const TestPki& pki = TestPki::shared();
  TempDir dir;
  std::string store = dir.write("store.crt", "");
  auto none = load_root_certificates(std::nullopt, store);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "the platform trust store contains no certificates");
  auto bundle_only = load_root_certificates(pki.ca_pem, store);
  ASSERT_TRUE(bundle_only) << bundle_only.error().chain();
  EXPECT_EQ(*bundle_only, RootCertificates{der_of(pki.ca_pem)});
}

TEST(PemTest, FileReaderMatchesTextReaderAcrossBufferBoundaries) {
  // The system store is far larger than one read buffer, so lines straddle reads.
  std::string text = read_file(std::string(kPlatformRootStore));
  ASSERT_GT(text.size(), 4 * kPemReadBufferBytes);
  PemScan from_file = scan_pem_file(std::string(kPlatformRootStore));
  PemScan from_text = scan_pem_text(text);
  EXPECT_EQ(from_file.certificates, from_text.certificates);
  EXPECT_TRUE(from_file.item_errors.empty());
}

TEST(PemTest, CarriageReturnsAndSurroundingTextAreAccepted) {
  PemScan scan = scan_pem_text("junk\r\n-----BEGIN CERTIFICATE-----\r\nAAEC\r\nAw==\r\n-----END CERTIFICATE-----\r\ntail");
  ASSERT_TRUE(scan.item_errors.empty()) << scan.item_errors.front();
  EXPECT_EQ(scan.certificates, (std::vector<CertificateDer>{{0, 1, 2, 3}}));
}

TEST(PemTest, UnencryptedPrivateKeysAreDecodedInFileOrderAndOthersSkipped) {
  PemScan scan = scan_pem_text(
      "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAEC\n-----END ENCRYPTED PRIVATE KEY-----\n"
      "-----BEGIN EC PRIVATE KEY-----\nAAEC\n-----END EC PRIVATE KEY-----\n"
      "-----BEGIN PRIVATE KEY-----\nAw==\n-----END PRIVATE KEY-----\n"
      "-----BEGIN RSA PRIVATE KEY-----\n!!\n-----END RSA PRIVATE KEY-----\n",
      PemItems::CertificatesAndKeys);
  ASSERT_EQ(scan.private_keys.size(), 2u);
  EXPECT_EQ(scan.private_keys[0].label, "EC PRIVATE KEY");
  EXPECT_EQ(scan.private_keys[0].der, (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(scan.private_keys[1].label, "PRIVATE KEY");
  EXPECT_EQ(scan.item_errors, (std::vector<std::string>{"private key at line 10: invalid base64"}));
  EXPECT_TRUE(scan.certificates.empty());
  // Unless asked for, keys are skipped unread.
  EXPECT_TRUE(scan_pem_text("-----BEGIN PRIVATE KEY-----\n!!\n-----END PRIVATE KEY-----\n").item_errors.empty());
}

TEST(PemTest, Base64) {
  EXPECT_EQ(decode_base64(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(decode_base64("QQ=="), std::vector<std::uint8_t>{'A'});
  EXPECT_EQ(decode_base64("QUI="), (std::vector<std::uint8_t>{'A', 'B'}));
  EXPECT_EQ(decode_base64("QUJD\n"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  for (const char* bad : {"QQ", "QQ=", "Q===", "QQ==QQ==", "QU*D", "QUJDR"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrove::trust
