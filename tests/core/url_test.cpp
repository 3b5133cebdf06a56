#include "core/url.hpp"

#include <gtest/gtest.h>

namespace kestrove {
namespace {

struct Case {
  const char* input;
  const char* href;  // null: the parse fails with `error`
  const char* error = nullptr;
};

void check(const std::vector<Case>& cases, const url::Url* base) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = base ? url::parse(c.input, *base) : url::parse(c.input);
    if (c.href) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(r->serialize(), c.href);
      // The serialization parses back to the same URL.
      auto again = url::parse(r->serialize());
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *r);
    } else {
      ASSERT_FALSE(r) << r->serialize();
      EXPECT_EQ(r.error().chain(), c.error);
    }
  }
}

TEST(UrlTest, AbsoluteUrls) {
  check(
      {
          {"https://localhost:8443", "https://localhost:8443/"},
          {"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
          {"http://example.com:0080/", "http://example.com/"},
          {"https://example.com:443", "https://example.com/"},
          {"wss://example.com:443/", "wss://example.com/"},
          {"\t\nhttp://ex\nample.com/ \n", "http://example.com/"},
          {"http:example.com", "http://example.com/"},
          {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
          {"http://example.com/a/./b/%2e/c/%2E%2e/d", "http://example.com/a/b/d"},
          {"http://example.com/a/..", "http://example.com/"},
          {"http://example.com/foo bar", "http://example.com/foo%20bar"},
          {"http://example.com/?q=a b'", "http://example.com/?q=a%20b%27"},
          {"foo://example.com/?q='", "foo://example.com/?q='"},
          {"http://example.com/#a b`", "http://example.com/#a%20b%60"},
          {"http://example.com/?#", "http://example.com/?#"},
          {"http://user:pa:ss@host/", "http://user:pa%3Ass@host/"},
          {"http://a@b@c/", "http://a%40b@c/"},
          {"http://:@host/", "http://host/"},
          {"http://ExAmPlE.CoM/%7Efoo", "http://example.com/%7Efoo"},
          {"http://ex%41mple.com/", "http://example.com/"},
          {"http://example.com./", "http://example.com./"},
          {"http://m\xc3\xbcnchen.de/", "http://xn--mnchen-3ya.de/"},
          {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},
          {"http://EXAMPLE.xn--p1ai/", "http://example.xn--p1ai/"},
          {"http://0x7f.1/", "http://127.0.0.1/"},
          {"http://192.168.257/", "http://192.168.1.1/"},
          {"http://4294967295/", "http://255.255.255.255/"},
          {"http://0300.0250.0.01/", "http://192.168.0.1/"},
          {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
          {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
          {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
          {"http://[::1.2.3.4]/", "http://[::102:304]/"},
          {"http://[2001:DB8::]/", "http://[2001:db8::]/"},
          {"mailto:User@Example.com", "mailto:User@Example.com"},
          {"foo:", "foo:"},
          {"foo:/path/../x", "foo:/x"},
          {"non-special://host:123/p", "non-special://host:123/p"},
          {"sc://\xc3\xb1/", "sc://%C3%B1/"},
          {"file:///C:/x/../..", "file:///C:/"},
          {"file://localhost/etc", "file:///etc"},
          {"file:c:\\foo", "file:///c:/foo"},
          {"file://host/share", "file://host/share"},
          {"localhost:8443", "localhost:8443"},
          {"http://example.com:65536/", nullptr, "invalid port number"},
          {"http://example.com:8x/", nullptr, "invalid port number"},
          {"http://4294967296/", nullptr, "invalid IPv4 address"},
          {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
          {"http://1.2.3.09/", nullptr, "invalid IPv4 address"},
          {"http://foo.09/", nullptr, "invalid IPv4 address"},
          {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
          {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
          {"http://[::1/", nullptr, "invalid IPv6 address"},
          {"http://exa mple.com/", nullptr, "invalid domain character"},
          {"http://%zz/", nullptr, "invalid domain character"},
          {"http://a<b/", nullptr, "invalid domain character"},
          {"sc://a b/", nullptr, "invalid domain character"},
          {"http://xn--a/", nullptr, "invalid international domain name"},
          {"http://\xef\xbf\xbf/", nullptr, "invalid international domain name"},
          {"http://user@/", nullptr, "empty host"},
          {"http:///", nullptr, "empty host"},
          {"//host/x", nullptr, "relative URL without a base"},
          {"1http://x", nullptr, "relative URL without a base"},
          {"http://\xff/", nullptr, "input is not valid UTF-8"},
      },
      nullptr);
}

TEST(UrlTest, RelativeUrls) {
  auto base = url::parse("http://example.com/a/b?q#f");
  ASSERT_TRUE(base);
  check(
      {
          {"c", "http://example.com/a/c"},
          {"../c", "http://example.com/c"},
          {"/c", "http://example.com/c"},
          {"?x", "http://example.com/a/b?x"},
          {"#g", "http://example.com/a/b?q#g"},
          {"", "http://example.com/a/b?q"},
          {"//other/x", "http://other/x"},
          {"\\\\other\\x", "http://other/x"},
          {"http:c", "http://example.com/a/c"},
          {"https:c", "https://c/"},
      },
      &*base);
  auto origin = url::parse("https://localhost:8443/");
  ASSERT_TRUE(origin);
  auto authorize = url::parse("native/authorize", *origin);
  ASSERT_TRUE(authorize);
  EXPECT_EQ(authorize->serialize(), "https://localhost:8443/native/authorize");
  auto mail = url::parse("mailto:x");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(url::parse("y", *mail));
  auto fragment = url::parse("#z", *mail);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->serialize(), "mailto:x#z");
}

TEST(UrlTest, Components) {
  auto u = url::parse("https://us%20er:pw@[::1]:8443/a/b?c=d#e");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "us%20er");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->host, "[::1]");
  EXPECT_EQ(u->host_kind, url::HostKind::Ipv6);
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path_text(), "/a/b");
  EXPECT_EQ(u->query, "c=d");
  EXPECT_EQ(u->fragment, "e");
  EXPECT_TRUE(u->is_special());
  auto f = url::parse("file:///tmp");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->host, "");
  EXPECT_EQ(f->host_kind, url::HostKind::Empty);
}

TEST(UrlTest, RedactPassword) {
  struct RedactCase {
    const char* input;
    const char* output;
  };
  const RedactCase cases[] = {
      {"postgres://kestrove:trialpass_42@127.0.0.1:5432/kestrove",
       "postgres://kestrove:[REDACTED]@127.0.0.1:5432/kestrove"},
      {"postgresql://u:p@ss@host/db?sslmode=require", "postgresql://u:[REDACTED]@host/db?sslmode=require"},
      {"postgres://u:@host/db", "postgres://u:[REDACTED]@host/db"},
      {"postgres://user@host/db", "postgres://user@host/db"},
      {"postgres://host/db?user=a", "postgres://host/db?user=a"},
      {"https://example.com/a@b:c", "https://example.com/a@b:c"},
      {"host=db password=secret user=x", "host=db password=[REDACTED] user=x"},
      {"host=db password = 'it\\'s a secret' user=x", "host=db password=[REDACTED] user=x"},
      {"password='unterminated", "password=[REDACTED]"},
      {"host=db user=x", "host=db user=x"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const RedactCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(url::redact_password(c.input), c.output);
  }
}

TEST(UrlTest, FormUrlencoded) {
  using url::FormPair;
  EXPECT_EQ(url::form_urlencode({{"redirect_uri", "http://127.0.0.1:5/callback"}, {"a b", "*-._~+&=%é"}, {"", ""}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&a+b=*-._%7E%2B%26%3D%25%C3%A9&=");
  EXPECT_EQ(url::form_urlencode({}), "");

  const std::vector<FormPair> decoded = url::form_urldecode("a=1&&b&=x&c=%41%2b+%zz&a=2&d=%FF&e==");
  const std::vector<FormPair> expected = {{"a", "1"}, {"b", ""}, {"", "x"}, {"c", "A+ %zz"},
                                          {"a", "2"}, {"d", "\uFFFD"}, {"e", "="}};
  EXPECT_EQ(decoded, expected);
  EXPECT_TRUE(url::form_urldecode("").empty());
  // What the serializer writes, the parser reads back.
  const std::vector<FormPair> pairs = {{"state", "x/y+z w"}, {"é", "&=?#"}};
  EXPECT_EQ(url::form_urldecode(url::form_urlencode(pairs)), pairs);
}

TEST(UrlPasswordsInText, AreFoundInEveryUrlOfALine) {
  struct Case {
    const char* text;
    std::vector<std::string> passwords;
  };
  const std::vector<Case> cases = {
      {"url = \"postgres://kestrove:s3cret@db:5432/kestrove\" # prod", {"s3cret"}},
      {"a = ['x://u:one@h', \"y://v:t@wo@h/p\"]", {"one", "t@wo"}},  // an unencoded "@" in a password
      {"x://u:@h", {""}},
      {"x://user@h x://h/a:b@c", {}},  // no password; a ":" after the authority is not one
      {"no url here: a@b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> found;
    for (const url::Span& p : url::find_url_passwords(c.text))
      found.emplace_back(std::string_view(c.text).substr(p.begin, p.end - p.begin));
    EXPECT_EQ(found, c.passwords);
  }
}

}  // namespace
}  // namespace kestrove
