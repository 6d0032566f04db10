// The sans-IO pieces of the sign-in: form encoding, base64url and PKCE, the
// authorization URL and token form, the callback line, `field`.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platforms/callback.hpp"
#include "platforms/form.hpp"
#include "platforms/https.hpp"
#include "platforms/oauth_profile.hpp"

namespace {

using namespace platforms;

// Parameter names as they stand in the query, with order and repeats kept, which a lookup by name
// through form_decode cannot show: "/?b=1&a=2" gives b, a. Values stay out of the result.
std::vector<std::string> names_in_order(const std::string& url) {
  std::vector<std::string> names;
  std::string query = url.substr(url.find('?') + 1);
  std::stringstream in(query);
  for (std::string pair; std::getline(in, pair, '&');)
    names.push_back(pair.substr(0, pair.find('=')));
  return names;
}

// The form alphabet differs from plain percent-encoding of URLs: "*" stays, "~" is escaped and a
// space becomes "+". Escaping works on bytes, so "ñ" gives two escapes, one for each of its UTF-8
// bytes.
TEST(Form, EscapeKeepsOnlyTheFormAlphabet) {
  struct Row {
    std::string in, out;
  } rows[] = {{"abcXYZ019*-._", "abcXYZ019*-._"},
              {"a b", "a+b"},
              {"http://127.0.0.1:5/", "http%3A%2F%2F127.0.0.1%3A5%2F"},
              {"a,b~", "a%2Cb%7E"},
              {"ñ", "%C3%B1"},
              {"", ""}};
  for (auto& r : rows) EXPECT_EQ(form_escape(r.in), r.out) << r.in;
}

TEST(Form, DecodeUndoesEscapesAndKeepsTheLastValue) {
  // Malformed escapes are kept as text instead of failing the whole input: "%zz" has no hex digits
  // and "%4" is cut short by the end. A name without "=" gets an empty value.
  auto pairs = form_decode("a=1&b=x+y&c=%2F%zz&a=2&&d&e=%C3%B1&f=%4");
  EXPECT_EQ(pairs["a"], "2");
  EXPECT_EQ(pairs["b"], "x y");
  EXPECT_EQ(pairs["c"], "/%zz");
  // Counted before the lookup below, since indexing a map would itself create the entry.
  EXPECT_EQ(pairs.count("d"), 1u);
  EXPECT_EQ(pairs["d"], "");
  EXPECT_EQ(pairs["e"], "ñ");
  EXPECT_EQ(pairs["f"], "%4");
}

TEST(Form, PathSegmentCannotChangeThePath) {
  EXPECT_EQ(path_segment("1234567890"), "1234567890");
  // The slashes, "?" and "#" are escaped, so the text remains one segment. The dots stay, but with
  // no bare slash around them they are no step upwards.
  EXPECT_EQ(path_segment("1/../me?x#y"), "1%2F..%2Fme%3Fx%23y");
}

TEST(Pkce, ChallengeIsUnpaddedBase64UrlOfTheDigest) {
  // Computed apart with: printf %s VERIFIER | openssl dgst -sha256 -binary | base64 | tr '+/' '-_'
  // | tr -d =
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mJ92K1fCTfNR7cbXPfVaoubXm7PFXA"),
            "vPrdSocOHjRbAop46ayWnTemnJitlJi5OZYBCnWiyas");
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K1uhbHJ2ie4JbAMDDaBLngXOIk"),
            "eP0A9ABSg1L4r9PdfNguHnJuniO8vMl7ded8kndZWmo");
  // Bits 11111011 11111111 split into 62, 63 and, with two zero bits added, 60. These are "-", "_"
  // and "8", so both characters that differ from ordinary base64 appear, and no padding follows.
  EXPECT_EQ(base64url(std::string("\xfb\xff", 2)), "-_8");
}

TEST(Pkce, FreshValuesOfFortyThreeUrlSafeCharacters) {
  const std::regex url_safe("[A-Za-z0-9_-]{43}");
  // Shared by states and verifiers: 40 inserts must all be new, so a state equal to any verifier
  // fails too.
  std::set<std::string> seen;
  for (int k = 0; k < 20; ++k) {
    auto p = draw_pkce();
    ASSERT_TRUE(p);
    EXPECT_TRUE(std::regex_match(p->state, url_safe));
    EXPECT_TRUE(std::regex_match(p->verifier, url_safe));
    EXPECT_TRUE(std::regex_match(p->challenge, url_safe));
    // Comparing inside EXPECT_TRUE keeps the verifier and challenge values out of a failure
    // message.
    EXPECT_TRUE(p->challenge == code_challenge(p->verifier));
    EXPECT_TRUE(seen.insert(p->state).second);
    EXPECT_TRUE(seen.insert(p->verifier).second);
  }
}

TEST(AuthorizationUrl, GoogleHasEightParametersEndingWithOfflineAccess) {
  const Pkce pkce{"S", "V", "C"};
  const auto url = authorization_url(kGoogleProfile, google_client_id(), redirect_uri(40123), pkce);
  EXPECT_EQ(url.rfind("https://accounts.google.com/o/oauth2/v2/auth?", 0), 0u) << url;
  // Comparing the full list fails on a missing, added or moved parameter, and so also shows that
  // no code_verifier gets into the URL.
  EXPECT_EQ(names_in_order(url), (std::vector<std::string>{
                                     "client_id", "redirect_uri", "response_type", "scope", "state",
                                     "code_challenge_method", "code_challenge", "access_type"}));
  EXPECT_TRUE(url.ends_with("&access_type=offline"));
  // Decoding first lets the values below be compared unescaped, whatever their form in the URL.
  auto q = form_decode(url.substr(url.find('?') + 1));
  EXPECT_EQ(q["redirect_uri"], "http://127.0.0.1:40123/");
  EXPECT_EQ(q["scope"], "openid email https://www.googleapis.com/auth/youtube.readonly");
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["client_id"], std::string(google_client_id()));
}

// Unlike Google's, this URL has no access_type, its scopes are joined by commas rather than
// spaces, and the port comes from the profile, here 49179, instead of being passed in freely.
TEST(AuthorizationUrl, FacebookHasExactlySevenParameters) {
  const Pkce pkce{"S", "V", "C"};
  const auto url =
      authorization_url(kFacebookProfile, "4455", redirect_uri(kFacebookProfile.port), pkce);
  EXPECT_EQ(url.rfind("https://www.facebook.com/v23.0/dialog/oauth?", 0), 0u) << url;
  EXPECT_EQ(names_in_order(url),
            (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                      "state", "code_challenge_method", "code_challenge"}));
  auto q = form_decode(url.substr(url.find('?') + 1));
  EXPECT_EQ(q["redirect_uri"], "http://127.0.0.1:49179/");
  EXPECT_EQ(q["scope"], "pages_show_list,pages_read_engagement,pages_manage_posts");
}

TEST(TokenForm, FieldsInOrder) {
  const auto form = token_form("id", "se cret", "http://127.0.0.1:1/", "4/0A", "ver");
  // The form is a request body without a "?", so one is put in front to give names_in_order the
  // URL shape it reads.
  EXPECT_EQ(names_in_order("?" + form),
            (std::vector<std::string>{"client_id", "client_secret", "redirect_uri", "code",
                                      "code_verifier", "grant_type"}));
  auto q = form_decode(form);
  EXPECT_EQ(q["code"], "4/0A");
  EXPECT_EQ(q["client_secret"], "se cret");
  EXPECT_EQ(q["grant_type"], "authorization_code");
}

TEST(GoogleClientId, HasGooglesDesktopClientForm) {
  // regex_match must cover the whole string, so a stray space or line end around the id fails as
  // well.
  EXPECT_TRUE(
      std::regex_match(std::string(google_client_id()),
                       std::regex("[0-9]{12}-[a-z0-9]{32}\\.apps\\.googleusercontent\\.com")));
}

// The state is judged before the code: a wrong or absent state is a drop even with a code, while a
// matching state without a code is a denial. An empty "code=" still counts as a code. A fragment
// such as "#_=_" is cut off before the values are read.
TEST(CallbackLine, VerdictTable) {
  const std::string state = "st4te_-";
  // Row has a member named code too; in the table and the switch the bare name means this
  // enumerator.
  enum Kind { drop, denied, code };
  struct Row {
    std::string line;
    Kind kind;
    std::string code;
  } rows[] = {
      {"GET /?state=st4te_-&code=4/0Ab HTTP/1.1\r\n", code, "4/0Ab"},
      {"GET /?code=a%2Bb+c&state=st4te_- HTTP/1.1\n", code, "a+b c"},
      {"GET /?state=st4te_-&code= HTTP/1.1\r\n", code, ""},
      {"GET /?code=x&state=st4te_-#_=_ HTTP/1.1\r\n", code, "x"},
      {"GET /?state=other&state=st4te_-&code=x HTTP/1.1\r\n", code, "x"},  // the last value wins
      {"GET /?state=st4te_-&error=access_denied HTTP/1.1\r\n", denied, ""},
      {"GET /?state=st4te_- HTTP/1.1\r\n", denied, ""},
      {"GET /?state=wrong&code=x HTTP/1.1\r\n", drop, ""},
      {"GET /?state=st4te_-x&code=x HTTP/1.1\r\n", drop, ""},
      {"GET /?STATE=st4te_-&code=x HTTP/1.1\r\n", drop, ""},
      {"GET /?code=x HTTP/1.1\r\n", drop, ""},
      {"GET /favicon.ico HTTP/1.1\r\n", drop, ""},
      {"POST /?state=st4te_-&code=x HTTP/1.1\r\n", drop, ""},
      {"get /?state=st4te_-&code=x HTTP/1.1\r\n", drop, ""},
      {"GET /?state=st4te_-&code=x HTTP/1.1", drop, ""},  // no line end
      {"GET /?state=st4te_-&code=x\r\n", drop, ""},       // no space after the query
      {"GET /?\n", drop, ""},
      {"GET /\n", drop, ""},
      {"\n", drop, ""},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.line);
    auto v = judge_callback(r.line, state);
    switch (r.kind) {
      case drop:
        EXPECT_TRUE(std::holds_alternative<CallbackDrop>(v));
        break;
      case denied:
        EXPECT_TRUE(std::holds_alternative<CallbackDenied>(v));
        break;
      case code:
        // Must be an ASSERT, because std::get throws when the verdict holds another alternative.
        ASSERT_TRUE(std::holds_alternative<CallbackCode>(v));
        EXPECT_TRUE(std::get<CallbackCode>(v).code == r.code);
        break;
    }
  }
}

TEST(CallbackAnswer, ExactBytes) {
  // There is no Content-Length, so the browser takes the end of the connection as the end of the
  // text. The listener must therefore close after writing it.
  EXPECT_EQ(kCallbackAnswer,
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n\r\nVuelve a "
            "VARNEK RELAYDECK.");
}

TEST(Field, OnlyNonEmptyStrings) {
  const core::Json v = core::Json::parse(R"({"s":"x","e":"","n":null,"i":3,"o":{},"a":["x"]})");
  EXPECT_EQ(*field(v, "s"), "x");
  for (const char* name : {"e", "n", "i", "o", "a", "missing"})
    EXPECT_EQ(field(v, name).error(), "NO_STREAM") << name;
  // An array is not searched by index and a bare string has no fields; both give the same error as
  // a missing name, without throwing.
  EXPECT_EQ(field(core::Json::array({"x"}), "0").error(), "NO_STREAM");
  EXPECT_EQ(field(core::Json("s"), "s").error(), "NO_STREAM");
}

TEST(FindPath, WalksObjectsOnly) {
  const core::Json v = core::Json::parse(R"({"cdn":{"ingestionInfo":{"streamName":"k"}},"a":[1]})");
  // Asserted first because the next line dereferences the pointer.
  ASSERT_NE(find_path(v, "cdn.ingestionInfo.streamName"), nullptr);
  EXPECT_EQ(*find_path(v, "cdn.ingestionInfo.streamName"), "k");
  // A gap in the middle of the path ends the walk with null, and "a.0" does not step into the
  // array.
  EXPECT_EQ(find_path(v, "cdn.missing.streamName"), nullptr);
  EXPECT_EQ(find_path(v, "a.0"), nullptr);
}

}  // namespace
