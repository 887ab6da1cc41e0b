#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::platform {
namespace {

using std::nullopt;

std::string describe(std::string_view input, std::string_view base) {
  std::string text = "input \"" + std::string(input) + "\"";
  if (!base.empty()) text += " against \"" + std::string(base) + "\"";
  return text;
}

std::expected<Url, std::string> parse_with(std::string_view input, std::string_view base) {
  if (base.empty()) return Url::parse(input);
  auto base_url = Url::parse(base);
  if (!base_url) return std::unexpected("base failed: " + base_url.error());
  return Url::parse(input, &*base_url);
}

struct HrefCase {
  std::string_view input;
  std::string_view base;  // empty: no base
  std::string_view href;
};

// clang-format off
const HrefCase kHrefCases[] = {
    // Scheme and host case, default ports, trimming and stripping.
    {"HTTP://127.0.0.1:5173", "", "http://127.0.0.1:5173/"},
    {"http://EXAMPLE.com:80/a", "", "http://example.com/a"},
    {"https://example.com:443", "", "https://example.com/"},
    {"https://example.com:0443/", "", "https://example.com/"},
    {"ws://h:80/", "", "ws://h/"},
    {"wss://h:443/", "", "wss://h/"},
    {"ftp://h:21/", "", "ftp://h/"},
    {"http://h:/", "", "http://h/"},
    {"http://h:00008080/", "", "http://h:8080/"},
    {"foo://h:80/", "", "foo://h:80/"},
    {"  \x01http://example.com/ \x1f ", "", "http://example.com/"},
    {"ht\ttp://exa\nmple.com/p\ra\tth", "", "http://example.com/path"},
    {"http://example.com/a b ", "", "http://example.com/a%20b"},
    // Backslashes count as slashes only in special URLs.
    {"http:\\\\example.com\\a\\b", "", "http://example.com/a/b"},
    {"http:/\\/example.com/", "", "http://example.com/"},
    {"http:example.com", "", "http://example.com/"},
    {"http:////example.com/", "", "http://example.com/"},
    {"foo://h/a\\b", "", "foo://h/a\\b"},
    // User info.
    {"http://user:pass@host/", "", "http://user:pass@host/"},
    {"http://us er:p@ss:w@host/", "", "http://us%20er:p%40ss%3Aw@host/"},
    {"http://a:b@c:d@host/", "", "http://a:b%40c%3Ad@host/"},
    {"http://:@host/", "", "http://host/"},
    {"http://user:@host/", "", "http://user@host/"},
    {"http://:pass@host/", "", "http://:pass@host/"},
    {"http://u;=[]^|%@host/", "", "http://u%3B%3D%5B%5D%5E%7C%@host/"},
    // IPv4 in its forms.
    {"http://127.1:5173", "", "http://127.0.0.1:5173/"},
    {"http://0x7f.1/", "", "http://127.0.0.1/"},
    {"http://0177.0.0.1/", "", "http://127.0.0.1/"},
    {"http://0X7F.0.0.0X1/", "", "http://127.0.0.1/"},
    {"http://2130706433/", "", "http://127.0.0.1/"},
    {"http://4294967295/", "", "http://255.255.255.255/"},
    {"http://192.168.257/", "", "http://192.168.1.1/"},
    {"http://1.2.3.4./", "", "http://1.2.3.4/"},
    {"http://0x/", "", "http://0.0.0.0/"},
    {"http://00/", "", "http://0.0.0.0/"},
    {"http://%31%32%37.0.0.1/", "", "http://127.0.0.1/"},
    {"http://1.2.3.4.5.com/", "", "http://1.2.3.4.5.com/"},
    {"http://09.com/", "", "http://09.com/"},
    {"foo://127.1/", "", "foo://127.1/"},
    // IPv6.
    {"http://[::1]:80/", "", "http://[::1]/"},
    {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/"},
    {"http://[1:0:0:2::3:0]/", "", "http://[1::2:0:0:3:0]/"},
    {"http://[1:0:2:3:4:5:6:7]/", "", "http://[1:0:2:3:4:5:6:7]/"},
    {"http://[ABCD::]/", "", "http://[abcd::]/"},
    {"http://[::]/", "", "http://[::]/"},
    {"http://[::127.0.0.1]/", "", "http://[::7f00:1]/"},
    {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/"},
    {"http://[0:0::0:0:1:2:3]/", "", "http://[::1:2:3]/"},
    {"foo://[::1]:5/", "", "foo://[::1]:5/"},
    // Domains.
    {"http://tolvo.LOCALHOST:8080/x", "", "http://tolvo.localhost:8080/x"},
    {"http://XN--Nxasmq6b.com/", "", "http://xn--nxasmq6b.com/"},
    {"http://%41%42.com/", "", "http://ab.com/"},
    {"http://a..b./", "", "http://a..b./"},
    {"http://a_b~$&'()*+,;=!.c/", "", "http://a_b~$&'()*+,;=!.c/"},
    // Opaque hosts keep their case and percent-encode controls only.
    {"tolvo://LocalHost/", "", "tolvo://LocalHost/"},
    {"foo://h%zz\x7f\xc3\xbc/", "", "foo://h%zz%7F%C3%BC/"},
    {"foo://", "", "foo://"},
    {"foo://h", "", "foo://h"},
    {"foo://h?q", "", "foo://h?q"},
    // Opaque paths.
    {"about:blank", "", "about:blank"},
    {"mailto:a@b", "", "mailto:a@b"},
    {"blob:http://127.0.0.1:1/uuid", "", "blob:http://127.0.0.1:1/uuid"},
    {"data:text/html,<b>a b</b>", "", "data:text/html,<b>a b</b>"},
    {"javascript:a\x01\xc3\xa9", "", "javascript:a%01%C3%A9"},
    {"MAILTO:A@B?Subject=x y#f g", "", "mailto:A@B?Subject=x%20y#f%20g"},
    {"sc:\\../", "", "sc:\\../"},
    // Non-special paths.
    {"foo:/a/b/../c", "", "foo:/a/c"},
    {"foo:/a/%2e%2E/b", "", "foo:/b"},
    {"foo:/..//x", "", "foo:/.//x"},
    {"foo:/.//x", "", "foo:/.//x"},
    {"foo://h/a/./b/", "", "foo://h/a/b/"},
    // Dot segments.
    {"http://h/a/./b", "", "http://h/a/b"},
    {"http://h/a/%2e/b", "", "http://h/a/b"},
    {"http://h/a/b/.%2E/c", "", "http://h/a/c"},
    {"http://h/a/b/%2E%2e", "", "http://h/a/"},
    {"http://h/a/b/..", "", "http://h/a/"},
    {"http://h/a/b/.", "", "http://h/a/b/"},
    {"http://h/../../x", "", "http://h/x"},
    {"http://h/a/..%2f/b", "", "http://h/a/..%2f/b"},
    {"http://h/a/...", "", "http://h/a/..."},
    {"http://h/a/.?q", "", "http://h/a/?q"},
    {"http://h/a/..#f", "", "http://h/#f"},
    // Percent-encode sets of path, query, special query and fragment.
    {"http://h/ \"<>`{}|^%zz", "", "http://h/%20%22%3C%3E%60%7B%7D|^%zz"},
    {"http://h/?a b\"<>'`{}", "", "http://h/?a%20b%22%3C%3E%27`{}"},
    {"foo://h/?a b\"<>'", "", "foo://h/?a%20b%22%3C%3E'"},
    {"http://h/#a b\"<>`'{}#", "", "http://h/#a%20b%22%3C%3E%60'{}#"},
    {"http://h/\xc3\xbc?\xc3\xbc#\xc3\xbc", "", "http://h/%C3%BC?%C3%BC#%C3%BC"},
    {"http://h/?a#b#c", "", "http://h/?a#b#c"},
    {"http://h/??", "", "http://h/??"},
    {"http://h/?", "", "http://h/?"},
    {"http://h/#", "", "http://h/#"},
    // Invalid UTF-8 becomes U+FFFD before encoding.
    {"http://h/\xff", "", "http://h/%EF%BF%BD"},
    {"http://h/\xe2\x82", "", "http://h/%EF%BF%BD"},
    {"http://h/\xe2\x82x", "", "http://h/%EF%BF%BDx"},
    {"http://h/\xc0\xaf", "", "http://h/%EF%BF%BD%EF%BF%BD"},
    {"http://h/\xed\xa0\x80", "", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"http://h/\xf0\x9f\x98\x80", "", "http://h/%F0%9F%98%80"},
    {"foo:\xf4\x90\x80\x80", "", "foo:%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    // File URLs, drive letters and file hosts.
    {"file:///C:/x/../y", "", "file:///C:/y"},
    {"file:///C:/..", "", "file:///C:/"},
    {"file:///C|/x", "", "file:///C:/x"},
    {"file://C|/x", "", "file:///C:/x"},
    {"file:c:\\foo\\bar", "", "file:///c:/foo/bar"},
    {"file:/C|/", "", "file:///C:/"},
    {"file:///x/C|/y", "", "file:///x/C|/y"},
    {"file://localhost/x", "", "file:///x"},
    {"file://LocalHost/x", "", "file:///x"},
    {"file://Example.COM/x", "", "file://example.com/x"},
    {"file://example.net/C:/", "", "file://example.net/C:/"},
    {"file://127.1/", "", "file://127.0.0.1/"},
    {"file:", "", "file:///"},
    {"file:///", "", "file:///"},
    {"file:?q#f", "", "file:///?q#f"},
    {"FILE:\\\\\\\\h\\x", "", "file:////h/x"},
    // Relative references.
    {"health?deep=true", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/health?deep=true"},
    {"health?deep=true", "http://127.0.0.1:5173/app/", "http://127.0.0.1:5173/app/health?deep=true"},
    {"health?deep=true", "http://127.0.0.1:5173/app", "http://127.0.0.1:5173/health?deep=true"},
    {"g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"./g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"g/", "http://a/b/c/d;p?q", "http://a/b/c/g/"},
    {"/g", "http://a/b/c/d;p?q", "http://a/g"},
    {"\\g", "http://a/b/c/d;p?q", "http://a/g"},
    {"//g", "http://a/b/c/d;p?q", "http://g/"},
    {"\\\\g\\x", "http://a/b/c/d;p?q", "http://g/x"},
    {"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/d;p?q", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q#s"},
    {"", "http://a/b/c/d;p?q#f", "http://a/b/c/d;p?q"},
    {" \t", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/d;p?q", "http://a/b/c/"},
    {"..", "http://a/b/c/d;p?q", "http://a/b/"},
    {"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
    {"../../../g", "http://a/b/c/d;p?q", "http://a/g"},
    {"g;x=1/../y", "http://a/b/c/d;p?q", "http://a/b/c/y"},
    {"http:g", "http://a/b/c/d;p?q", "http://a/b/c/g"},
    {"http:/g", "http://a/b/c/d;p?q", "http://a/g"},
    {"http://u@a/", "http://x:y@a/", "http://u@a/"},
    {"/p", "http://u:p@a:81/b", "http://u:p@a:81/p"},
    {"https:g", "http://a/b/c/d;p?q", "https://g/"},
    {"b", "foo://h/a/c", "foo://h/a/b"},
    {"//h2/p", "foo://h/a", "foo://h2/p"},
    {"../x", "foo:/a/b", "foo:/x"},
    {"#x", "mailto:a@b", "mailto:a@b#x"},
    {"#y", "about:blank#x", "about:blank#y"},
    {"x", "file:///C:/a/b", "file:///C:/a/x"},
    {"/x", "file:///C:/a/b", "file:///C:/x"},
    {"..", "file:///C:/a", "file:///C:/"},
    {"D:/x", "file:///C:/a/b", "d:/x"},
    {"/D:/x", "file:///C:/a/b", "file:///D:/x"},
    {"//h/x", "file:///C:/a", "file://h/x"},
    {"?q", "file://h/a?p", "file://h/a?q"},
    {"x", "file://h/a/b", "file://h/a/x"},
    {"file:x", "file:///a/b", "file:///a/x"},
};
// clang-format on

TEST(UrlParse, SerialisesAsTheStandardDoes) {
  for (const HrefCase& c : kHrefCases) {
    auto url = parse_with(c.input, c.base);
    if (!url) {
      ADD_FAILURE() << describe(c.input, c.base) << ": " << url.error();
      continue;
    }
    EXPECT_EQ(url->href(), c.href) << describe(c.input, c.base);
  }
}

TEST(UrlParse, HrefParsesBackToItself) {
  for (const HrefCase& c : kHrefCases) {
    auto url = parse_with(c.input, c.base);
    ASSERT_TRUE(url.has_value()) << describe(c.input, c.base);
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href() << ": " << again.error();
    EXPECT_EQ(*again, *url) << url->href();
    EXPECT_EQ(again->path(), url->path()) << url->href();
  }
}

struct FailureCase {
  std::string_view input;
  std::string_view base;
  std::string_view error;
};

// clang-format off
const FailureCase kFailureCases[] = {
    {"", "", "relative URL without a base"},
    {"health?deep=true", "", "relative URL without a base"},
    {"//h/", "", "relative URL without a base"},
    {"1http://h/", "", "relative URL without a base"},
    {"x", "mailto:a@b", "relative URL with a cannot-be-a-base base"},
    {"?q", "about:blank", "relative URL with a cannot-be-a-base base"},
    {"", "about:blank", "relative URL with a cannot-be-a-base base"},
    // Ports.
    {"http://h:65536/", "", "invalid port number"},
    {"http://h:99999999999999999999/", "", "invalid port number"},
    {"http://h:8x/", "", "invalid port number"},
    {"http://h:-1/", "", "invalid port number"},
    {"foo://h:1 2/", "", "invalid port number"},
    {"http://:80/", "", "empty host"},
    {"foo://:80/", "", "empty host"},
    {"http://user@:80/", "", "empty host"},
    {"file://h:80/", "", "invalid domain character"},
    {"file://:80/", "", "invalid domain character"},
    // Empty hosts of special URLs.
    {"http://", "", "empty host"},
    {"http:///", "", "empty host"},
    {"http://?q", "", "empty host"},
    {"http://user@/", "", "empty host"},
    {"foo://user@/", "", "empty host"},
    {"https://@", "", "empty host"},
    // IPv4.
    {"http://256.0.0.1/", "", "invalid IPv4 address"},
    {"http://1.2.3.256/", "", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
    {"http://4294967296/", "", "invalid IPv4 address"},
    {"http://0x100000000/", "", "invalid IPv4 address"},
    {"http://1.2.65536/", "", "invalid IPv4 address"},
    {"http://08/", "", "invalid IPv4 address"},
    {"http://foo.09/", "", "invalid IPv4 address"},
    {"http://foo.0x4/", "", "invalid IPv4 address"},
    {"http://a.1/", "", "invalid IPv4 address"},
    {"http://1..2/", "", "invalid IPv4 address"},
    {"http://0xfffffffffffffffffffff/", "", "invalid IPv4 address"},
    // IPv6.
    {"http://[::1/", "", "invalid IPv6 address"},
    {"http://[]/", "", "invalid IPv6 address"},
    {"http://[:1]/", "", "invalid IPv6 address"},
    {"http://[1:]/", "", "invalid IPv6 address"},
    {"http://[1::2::3]/", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7]/", "", "invalid IPv6 address"},
    {"http://[12345::]/", "", "invalid IPv6 address"},
    {"http://[::1.2.3]/", "", "invalid IPv6 address"},
    {"http://[::1.2.3.4.5]/", "", "invalid IPv6 address"},
    {"http://[::1.2.3.04]/", "", "invalid IPv6 address"},
    {"http://[::1.2.3.256]/", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "", "invalid IPv6 address"},
    {"http://[::.1.2.3]/", "", "invalid IPv6 address"},
    {"http://[g::]/", "", "invalid IPv6 address"},
    {"foo://[::1/", "", "invalid IPv6 address"},
    // Forbidden host and domain code points.
    {"http://a b/", "", "invalid domain character"},
    {"http://a<b/", "", "invalid domain character"},
    {"http://a^b/", "", "invalid domain character"},
    {"http://a|b/", "", "invalid domain character"},
    {"http://a]b/", "", "invalid domain character"},
    {"http://a%b/", "", "invalid domain character"},
    {"http://a%25b/", "", "invalid domain character"},
    {"http://a\x7f/", "", "invalid domain character"},
    {"http://a\x01/", "", "invalid domain character"},
    {"http://a%00b/", "", "invalid domain character"},
    {"http://a%2fb/", "", "invalid domain character"},
    {"foo://a b/", "", "invalid domain character"},
    {"foo://a<b/", "", "invalid domain character"},
    {"foo://a^b/", "", "invalid domain character"},
    {"foo://a[b/", "", "invalid domain character"},
    // Not UTF-8 once percent-decoded.
    {"http://%ff/", "", "invalid international domain name"},
    {"http://\xff/", "", "invalid international domain name"},
};
// clang-format on

TEST(UrlParse, FailsWithTheParsersReason) {
  for (const FailureCase& c : kFailureCases) {
    auto url = parse_with(c.input, c.base);
    if (url) {
      ADD_FAILURE() << describe(c.input, c.base) << " gave " << url->href();
      continue;
    }
    EXPECT_EQ(url.error(), c.error) << describe(c.input, c.base);
  }
}

// Hosts of special URLs through domain to ASCII: UTS #46 non-transitional processing with
// CheckBidi and CheckJoiners, without hyphen, STD3 or DNS length checks. nullptr: no URL.
TEST(UrlParse, InternationalDomainNamesAsTheStandardMapsThem) {
  const struct {
    const char* host;
    const char* ascii;
  } cases[] = {
      {"münchen.de", "xn--mnchen-3ya.de"},
      {"MÜNCHEN.DE", "xn--mnchen-3ya.de"},
      {"faß.de", "xn--fa-hia.de"},
      {"βόλος.com", "xn--nxasmm1c.com"},
      {"日本語.jp", "xn--wgv71a119e.jp"},
      // Valid in UTS #46, though IDNA2008 leaves symbols out.
      {"☃.net", "xn--n3h.net"},
      {"i❤️.ws", "xn--i-7iq.ws"},
      {"ＧＯ.com", "go.com"},
      {"a。b．c｡d", "a.b.c.d"},
      {"foo\u00ADbar.com", "foobar.com"},
      {"-ü.de", "xn----eha.de"},
      {"ü-.de", "xn----dha.de"},
      {"ab--ü.de", "xn--ab---3ra.de"},
      {"-x.a--b.ü", "-x.a--b.xn--tda"},
      {"\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k"},
      {"\u05D01.com", "xn--1-zhc.com"},
      {"０Ｘｃ０．０２５０．０１", "192.168.0.1"},
      // Percent-encoded UTF-8.
      {"m%C3%BCnchen.de", "xn--mnchen-3ya.de"},
      {"%ef%bc%a7%ef%bd%8f.com", "go.com"},
      {"%ff.com", nullptr},
      {"\xc3.com", nullptr},
      // Nothing left, or a forbidden domain code point once mapped.
      {"\u00AD", nullptr},
      {"％４１.com", nullptr},
      {"%ef%bc%85%ef%bc%94%ef%bc%91.com", nullptr},
      {"a\uFF1Cb.com", nullptr},
      // Validity: code points, a leading mark, joiners, bidi.
      {"x\uFFFD.com", nullptr},
      {"\u0301a.com", nullptr},
      {"a\u200Cb.com", nullptr},
      {"a\u200Db.com", nullptr},
      {"0à.\u05D0", nullptr},
      {"\u05D0.0à", nullptr},
      {"\u0661\u06F1.com", nullptr},
      // A-labels: decoded, then valid, NFC and unmapped text.
      {"xn--zca.com", "xn--zca.com"},
      {"XN--ZCA.com", "xn--zca.com"},
      {"xn--MNCHEN-3YA.de", "xn--mnchen-3ya.de"},
      {"xn--ls8h.la", "xn--ls8h.la"},
      {"xn----eha.de", "xn----eha.de"},
      {"xn--mnchen-3ya.xn--ls8h", "xn--mnchen-3ya.xn--ls8h"},
      {"xn--", nullptr},
      {"xn--a.com", nullptr},
      {"xn--abc-.com", nullptr},
      {"xn--wca.com", nullptr},
      {"xn--u-ccb.com", nullptr},
      {"xn--ab-m1t.com", nullptr},
      {"xn--4db.xn--0-sfa", nullptr},
      {"xn--ü.com", nullptr},
  };
  for (const auto& c : cases) {
    auto url = Url::parse("http://" + std::string(c.host) + "/");
    if (c.ascii == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.host << " gave " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << c.host << ": " << url.error();
      continue;
    }
    EXPECT_EQ(url->host(), c.ascii) << c.host;
  }
}

struct ComponentCase {
  std::string_view input;
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  std::optional<std::string_view> host;
  std::optional<uint16_t> port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  bool opaque_path;
  bool special;
};

// clang-format off
const ComponentCase kComponentCases[] = {
    {"HTTP://127.0.0.1:5173", "http", "", "", "127.0.0.1", 5173, "/", nullopt, nullopt, false, true},
    {"http://127.1:5173", "http", "", "", "127.0.0.1", 5173, "/", nullopt, nullopt, false, true},
    {"http://[::1]:80/", "http", "", "", "[::1]", nullopt, "/", nullopt, nullopt, false, true},
    {"http://tolvo.LOCALHOST:8080/x", "http", "", "", "tolvo.localhost", 8080, "/x", nullopt, nullopt, false, true},
    {"https://u:p@h:444/a/b?c=d#e", "https", "u", "p", "h", 444, "/a/b", "c=d", "e", false, true},
    {"http://h/?#", "http", "", "", "h", nullopt, "/", "", "", false, true},
    {"tolvo://LocalHost/", "tolvo", "", "", "LocalHost", nullopt, "/", nullopt, nullopt, false, false},
    {"foo://", "foo", "", "", "", nullopt, "", nullopt, nullopt, false, false},
    {"foo:/.//x", "foo", "", "", nullopt, nullopt, "//x", nullopt, nullopt, false, false},
    {"blob:http://127.0.0.1:1/uuid", "blob", "", "", nullopt, nullopt, "http://127.0.0.1:1/uuid", nullopt, nullopt, true, false},
    {"about:blank", "about", "", "", nullopt, nullopt, "blank", nullopt, nullopt, true, false},
    {"mailto:a@b", "mailto", "", "", nullopt, nullopt, "a@b", nullopt, nullopt, true, false},
    {"file:///C:/x/../y", "file", "", "", "", nullopt, "/C:/y", nullopt, nullopt, false, true},
    {"file://h/p", "file", "", "", "h", nullopt, "/p", nullopt, nullopt, false, true},
};
// clang-format on

TEST(UrlParse, GivesTheComponents) {
  for (const ComponentCase& c : kComponentCases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_EQ(url->username(), c.username) << c.input;
    EXPECT_EQ(url->password(), c.password) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
    EXPECT_EQ(url->query(), c.query) << c.input;
    EXPECT_EQ(url->fragment(), c.fragment) << c.input;
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path) << c.input;
    EXPECT_EQ(url->is_special(), c.special) << c.input;
  }
}

TEST(UrlParse, EffectivePortFallsBackToTheSchemesDefault) {
  const std::pair<std::string_view, std::optional<uint16_t>> cases[] = {
      {"http://h/", 80},   {"http://h:8080/", 8080}, {"https://h/", 443},    {"ws://h/", 80},
      {"wss://h/", 443},   {"ftp://h/", 21},         {"file:///x", nullopt}, {"foo://h/", nullopt},
      {"foo://h:80/", 80}, {"mailto:a@b", nullopt},
  };
  for (const auto& [input, expected] : cases) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->effective_port(), expected) << input;
  }
}

TEST(UrlParse, SerialisesTheOrigin) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://u:p@H:80/a?b#c", "http://h"},
      {"https://h:8443/", "https://h:8443"},
      {"http://[::1]:81/", "http://[::1]:81"},
      {"ws://h/", "ws://h"},
      {"ftp://h:2121/", "ftp://h:2121"},
      {"blob:http://127.0.0.1:1/uuid", "http://127.0.0.1:1"},
      {"blob:https://h/uuid", "https://h"},
      {"blob:ftp://h/uuid", "null"},
      {"blob:uuid", "null"},
      {"file:///x", "null"},
      {"tolvo://localhost/", "null"},
      {"about:blank", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->origin(), expected) << input;
  }
}

TEST(UrlParse, ComparesByHref) {
  EXPECT_EQ(*Url::parse("HTTP://H:80"), *Url::parse("http://h/"));
  EXPECT_NE(*Url::parse("http://h/"), *Url::parse("http://h/#"));
}

Url must_parse(std::string_view input) {
  auto url = Url::parse(input);
  EXPECT_TRUE(url.has_value()) << input;
  return url.value_or(*Url::parse("about:blank"));
}

TEST(UrlSetters, SetFragmentReplacesOrRemovesTheFragment) {
  Url url = must_parse("http://127.0.0.1:5173/app?x=1#old");
  url.set_fragment("token=abc");
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/app?x=1#token=abc");
  EXPECT_EQ(url.fragment(), "token=abc");

  url.set_fragment("#a b`#");
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/app?x=1#a%20b%60#");

  url.set_fragment(nullopt);
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/app?x=1");
  EXPECT_EQ(url.fragment(), nullopt);

  url.set_fragment("");
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/app?x=1");
  url.set_fragment("#");
  EXPECT_EQ(url.href(), "http://127.0.0.1:5173/app?x=1#");
}

TEST(UrlSetters, SetQueryEncodesWithTheSchemesSet) {
  Url url = must_parse("http://h/p#f");
  url.set_query("?a b'#c");
  EXPECT_EQ(url.href(), "http://h/p?a%20b%27%23c#f");
  EXPECT_EQ(url.query(), "a%20b%27%23c");

  url.set_query(nullopt);
  EXPECT_EQ(url.href(), "http://h/p#f");
  url.set_query("x");
  url.set_query("");
  EXPECT_EQ(url.href(), "http://h/p#f");

  Url other = must_parse("foo://h/p");
  other.set_query("a'\n\tb");
  EXPECT_EQ(other.href(), "foo://h/p?a'b");
}

TEST(UrlSetters, SetPathRunsThePathRules) {
  Url url = must_parse("http://h/old?q#f");
  url.set_path("/a/./b/../c d?#");
  EXPECT_EQ(url.href(), "http://h/a/c%20d%3F%23?q#f");
  EXPECT_EQ(url.path(), "/a/c%20d%3F%23");

  url.set_path("x\\y");
  EXPECT_EQ(url.path(), "/x/y");
  url.set_path("");
  EXPECT_EQ(url.path(), "/");

  Url file = must_parse("file:///old");
  file.set_path("C|/x/../..");
  EXPECT_EQ(file.href(), "file:///C:/");

  Url hostless = must_parse("foo:/a");
  hostless.set_path("//x");
  EXPECT_EQ(hostless.href(), "foo:/.//x");
  EXPECT_EQ(Url::parse(hostless.href())->path(), "//x");
  hostless.set_path("");
  EXPECT_EQ(hostless.href(), "foo:/");

  Url with_host = must_parse("foo://h/a");
  with_host.set_path("b\\c");
  EXPECT_EQ(with_host.href(), "foo://h/b\\c");
  with_host.set_path("");
  EXPECT_EQ(with_host.href(), "foo://h");
}

TEST(UrlSetters, SetPathLeavesAnOpaquePathAlone) {
  Url url = must_parse("mailto:a@b");
  url.set_path("/x");
  EXPECT_EQ(url.href(), "mailto:a@b");
}

TEST(UrlSetters, RemovingTheLastSuffixStripsTrailingSpacesOfAnOpaquePath) {
  Url url = must_parse("data:space   ?q#f");
  EXPECT_EQ(url.path(), "space   ");
  url.set_query(nullopt);
  EXPECT_EQ(url.href(), "data:space   #f");
  url.set_fragment(nullopt);
  EXPECT_EQ(url.href(), "data:space");
  EXPECT_EQ(Url::parse(url.href())->href(), url.href());
}

// Mutations of the table's inputs must never crash, and whatever parses must
// serialise to a fixed point.
TEST(UrlParse, MutatedInputsReachAFixedPoint) {
  std::mt19937 random(20240607);
  const std::string alphabet = std::string("/\\:@?#[].%2eE0x1fF:;| \t\x01\x7f\xc3\xbc\xff") + '\0';
  for (const HrefCase& c : kHrefCases) {
    for (int round = 0; round < 40; ++round) {
      std::string input(c.input);
      int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits; ++e) {
        size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        char ch = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
          case 0:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), ch);
            break;
          case 1:
            if (at < input.size()) input.erase(at, 1);
            break;
          default:
            if (at < input.size()) input[at] = ch;
            break;
        }
      }
      auto url = parse_with(input, c.base);
      if (!url) continue;
      auto again = Url::parse(url->href());
      ASSERT_TRUE(again.has_value()) << "\"" << input << "\" gave " << url->href();
      EXPECT_EQ(again->href(), url->href()) << "\"" << input << "\"";
    }
  }
}

}  // namespace
}  // namespace tolvo::platform
