/*
 * Tests how proxy settings and registration data are read on behalf of a user whose id is recorded
 * in a registry. The first group feeds the text parsers directly, then checks what a missing or
 * malformed id does, with no change of user. The second group writes a defaults file and secret
 * items into a private user's home, builds a settings object from the registry and reads through
 * it. Failures are compared as chains of error codes, outermost first, with "none" when nothing
 * was thrown. The reads switch the effective user for a while, so many tests also check that the
 * earlier identity is back afterwards.
 */
#include "install/legacy_files_settings/legacy_files_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/error_chain.h"
#include "tests/support/private_user.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ErrorChain;
using TestSupport::ThrownChain;

// The "UID" value under this key has to be written before a settings object is created, because
// creation fails without it.
constexpr char16_t InstallerKey[] = u"SOFTWARE\\Orvelin\\Installer";
// This path and the two item paths below are relative to the private user's home, so they need
// Home() and a slash in front when used outside Put.
const std::string DefaultsFile = "Library/Preferences/com.orvelin.velquarine.plist";
const std::string ProxyPasswordItem = "Library/Keychains/#ProxyPassword";
const std::string TokenItem = "Library/Keychains/com.orvelin.velquarine#OAuth2Token";

// The user-defaults file of a JSON object (one line), written by Python's own property-list writer.
// One interpreter serves the whole test program.
std::string Plist(const std::string& json) {
  // Being a function static, the interpreter starts at the first call and is reused by later ones.
  // The explicit flush matters: without it the answer could stay in Python's output buffer while
  // ReadLine waits for it.
  static TestSupport::ChildProcess writer({TestSupport::PythonPath(), "-S", "-c",
                                           "import base64, json, plistlib, sys\n"
                                           "for line in sys.stdin:\n"
                                           "    xml = plistlib.dumps(json.loads(line))\n"
                                           "    print(base64.b16encode(xml).decode(), flush=True)\n"});
  // The exchange is strictly one line in, one line out. A line break inside the JSON would reach
  // the loop as two broken documents. The answer is hex because the XML itself spans several
  // lines.
  writer.Send(json);
  return TestSupport::FromHex(writer.ReadLine());
}

// --- Without a user switch ---------------------------------------------------------------------

TEST(LegacyRefreshToken, ReadsTheTextOfTheMember) {
  // Two kinds of failure are told apart: text that does not parse gives AC0004, and valid JSON
  // without a usable member gives 2F40005. A boolean is taken as its text and null as an empty
  // token, but numbers, arrays and objects are refused. The 100000 open brackets check that deep
  // nesting ends in an ordinary parse error and not in an exhausted stack.
  struct Case {
    std::string json;
    std::string token;  // or the error chain
  } cases[] = {
      {R"({"refresh_token": "t1"})", "t1"},
      {R"({"a": [1], "refresh_token": "t\u00e9/2"})", "t\xC3\xA9/2"},
      {"// kept by the agent\n{\"refresh_token\": \"t3\"} ", "t3"},
      {R"({"refresh_token": true})", "true"},
      {R"({"refresh_token": null})", ""},
      {R"([{"refresh_token": "t1"}])", "2F40005"},
      {R"({"token": "t1"})", "2F40005"},
      {R"({"refresh_token": ["t1"]})", "2F40005"},
      {R"({"refresh_token": {"v": "t1"}})", "2F40005"},
      {R"({"refresh_token": 5})", "2F40005"},
      {R"({"refresh_token": 5.5})", "2F40005"},
      {R"("t1")", "2F40005"},
      {"", "AC0004"},
      {"{\"refresh_token\": ", "AC0004"},
      {"not json", "AC0004"},
      {std::string(100000, '['), "AC0004"},
  };
  for (const Case& c : cases) {
    std::string token;
    // The token is only meaningful when nothing was thrown, so the comparison below picks either
    // the token or the chain.
    const std::string chain = ThrownChain([&] { token = LegacyFiles::GetRefreshTokenFromJson(c.json); });
    // The input is cut to 40 characters to keep the message readable when the 100000-bracket case
    // fails.
    EXPECT_EQ(chain == "none" ? token : chain, c.token) << c.json.substr(0, 40);
  }
}

// The input lacks the colon after the member name, so the parser's own position text must survive
// in the error. The second input parses but is no object, which gives a fixed text instead.
TEST(LegacyRefreshToken, ParseErrorCarriesTheReadersMessageAndTheFunction) {
  Common::Error error;
  EXPECT_EQ(ThrownChain([] { (void)LegacyFiles::GetRefreshTokenFromJson("{\"refresh_token\" 1}"); }, &error), "AC0004");
  EXPECT_NE(Common::ToUtf8(error.GetText()).find("Line 1, Column"), std::string::npos) << Common::ToUtf8(error.GetText());
  EXPECT_STREQ(error.GetLocation().function, "GetRefreshTokenFromJson");
  EXPECT_EQ(ThrownChain([] { (void)LegacyFiles::GetRefreshTokenFromJson("[]"); }, &error), "2F40005");
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "Unexpected JSON format.");
}

// Leading zeros do not mean octal: "0042" is 42. The largest accepted id is 4294967294, since
// 4294967295 has the same bits as -1 in a 32-bit uid_t, a value that calls such as setresuid take
// as "leave unchanged".
TEST(LegacyUserId, OnlyDecimalDigitsNameAUser) {
  struct Case {
    const char* text;
    long long id;  // -1: none
  } cases[] = {{"0", 0},         {"501", 501},  {"0042", 42},         {"4294967294", 4294967294LL},
               {"", -1},         {"abc", -1},   {" 42", -1},          {"42 ", -1},
               {"-1", -1},       {"+5", -1},    {"4294967295", -1},   {"99999999999", -1},
               {"12a", -1},      {"0x10", -1}};
  for (const Case& c : cases) {
    const std::optional<uid_t> id = LegacyFiles::Detail::ParseUserId(c.text);
    // Widening to long long keeps -1 free as the mark for "none"; in uid_t it would coincide with
    // 4294967295.
    EXPECT_EQ(id ? static_cast<long long>(*id) : -1, c.id) << "'" << c.text << "'";
  }
}

// Zero stands for "no port". 65616 is 65536 + 80, so a conversion that cut the number to 16 bits
// before checking the range would wrongly give 80. A plus sign and a fraction are tolerated, the
// fraction being dropped, but blanks, exponents and hex are not.
TEST(LegacyProxyPort, DecimalNumbersFromOneTo65535) {
  struct Case {
    std::optional<std::string> text;
    unsigned port;
  } cases[] = {{std::nullopt, 0}, {"8080", 8080},  {"1", 1},      {"65535", 65535}, {"65536", 0},
               {"65616", 0},      {"99999999999999999999", 0},    {"0", 0},         {"-80", 0},
               {"+80", 80},       {"80.9", 80},    {"80.", 80},   {".5", 0},        {"abc", 0},
               {"", 0},           {" 80", 0},      {"80 ", 0},    {"8e3", 0},       {"0x50", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(LegacyFiles::Detail::ProxyPortFromText(c.text), c.port) << c.text.value_or("<none>");
}

TEST(LegacyUserId, ClientIdIsATextualUuid) {
  const std::string id = LegacyFiles::LegacyClientId();
  ASSERT_EQ(id.size(), 36u);
  // The textual form has groups of 8, 4, 4, 4 and 12 hex digits, which puts the hyphens at 8, 13,
  // 18 and 23 and makes 32 + 4 = 36 characters.
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i]))) << id;
  }
}

// Needs only a temporary registry and no private user, because these cases fail before any switch
// of identity.
class LegacyRecordedUid : public ::testing::Test {
 protected:
  RegistryTest::TempRoot registry_;

  // Leaves the thrown error in error_, so that a test can look at its text and location after
  // comparing the chain.
  std::string CreateChain() {
    return ThrownChain([&] { (void)LegacyFiles::Detail::CreateSettings(registry_.View()); }, &error_);
  }
  Common::Error error_;
};

TEST_F(LegacyRecordedUid, MissingOrNotTextFailsTheCreation) {
  EXPECT_EQ(CreateChain(), "2F40008 > BE0081");
  EXPECT_STREQ(error_.GetLocation().function, "MacSettings");
  EXPECT_EQ(Common::ToUtf8(error_.GetText()), "Failed to obtain effective user id from registry.");
  // 501 would be a valid id as text, but it is stored here as a number. The inner code changes
  // from BE0081 for a missing value to BE0083 for one of the wrong type.
  ASSERT_TRUE(registry_.Write(InstallerKey, u"UID", Common::RegVariant(501u)).IsSuccess());
  EXPECT_EQ(CreateChain(), "2F40008 > BE0083");
}

// Creation accepts any text; the id is judged only when a getter runs. Both getters then report
// the same inner error, 2F40008, each under its own outer code.
TEST_F(LegacyRecordedUid, TextThatIsNoUserIdIsRefusedWithoutSwitching) {
  const uid_t before = ::geteuid();
  for (const char16_t* text : {u"abc", u"", u"-1", u" 0", u"4294967295"}) {
    ASSERT_TRUE(registry_.Write(InstallerKey, u"UID", Common::RegVariant(std::u16string(text))).IsSuccess());
    std::unique_ptr<LegacyFiles::Settings> settings = LegacyFiles::Detail::CreateSettings(registry_.View());
    Common::Error error;
    EXPECT_EQ(ThrownChain([&] { (void)settings->GetHttpProxySettings(); }, &error), "2F40006 > 2F40008")
        << Common::ToUtf8(text);
    EXPECT_STREQ(error.GetReason().GetLocation().function, "UserDefaultsHelper");
    EXPECT_EQ(ThrownChain([&] { (void)settings->GetRegistrationData(); }), "2F4000E > 2F40008");
    EXPECT_EQ(::geteuid(), before);
  }
}

// --- As the recorded user, in a mount namespace of the test's own -----------------------------

class LegacyUser : public ::testing::Test {
 protected:
  // The requirement check comes first, so user_ can still be null when TearDown runs.
  void SetUp() override {
    PRIVATE_USER_REQUIRE();
    user_ = std::make_unique<TestSupport::PrivateUser>();
    Record(std::to_string(user_->Uid()));
  }
  // A test that changes its own identity must be root again before it ends, or this check fails.
  void TearDown() override {
    if (user_) {
      EXPECT_EQ(::geteuid(), 0u) << "the effective user was not switched back";
    }
  }

  // The id is stored as text because a numeric value is refused at creation. A failed assertion
  // here leaves only this helper, not the calling test.
  void Record(const std::string& uid) {
    ASSERT_TRUE(registry_.Write(InstallerKey, u"UID", Common::RegVariant(Common::FromUtf8(uid))).IsSuccess());
  }
  // Call it after Record, since the object is built from what the registry holds at that moment.
  std::unique_ptr<LegacyFiles::Settings> Settings() { return LegacyFiles::Detail::CreateSettings(registry_.View()); }

  // The proxy as "host:port login/password", or the error chain.
  std::string Proxy(Common::Error* thrown = nullptr) {
    Network::HttpProxySettings proxy;
    const std::unique_ptr<LegacyFiles::Settings> settings = Settings();
    const std::string chain = ThrownChain([&] { proxy = settings->GetHttpProxySettings(); }, thrown);
    if (chain != "none") return chain;
    // The suffix appears only for the Https scheme, so an expected text without " tls" also
    // asserts that no TLS proxy was reported.
    return proxy.host + ":" + std::to_string(proxy.port) + " " + proxy.login + "/" + proxy.password +
           (proxy.scheme == Network::HttpProxyScheme::Https ? " tls" : "");
  }

  RegistryTest::TempRoot registry_;
  std::unique_ptr<TestSupport::PrivateUser> user_;
};

// The cases follow the checks in turn: the use flag must be exactly the text "YES", then the
// address must not be empty, then the port may be text or a number, with 0 for an unusable one.
// The password item matters only with a non-empty user name. In that case a missing item is an
// error, while an empty one is an empty password.
TEST_F(LegacyUser, ProxyFromTheDefaultsAndTheKeychain) {
  struct Case {
    const char* defaults;  // JSON object of the suite; null: no file
    const char* password;  // the "ProxyPassword" item; null: none
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "2F40006 > 2F4000F"},
      {R"({})", nullptr, "2F40006 > 2F4000F"},
      {R"({"p2ProxyIsInUse": "yes", "p2ProxyAddress": "proxyhost"})", nullptr, "2F40006 > 2F4000F"},
      {R"({"p2ProxyIsInUse": "1", "p2ProxyAddress": "proxyhost"})", nullptr, "2F40006 > 2F4000F"},
      {R"({"p2ProxyIsInUse": true, "p2ProxyAddress": "proxyhost"})", nullptr, "2F40006 > 2F4000F"},
      {R"({"p2ProxyIsInUse": "YES"})", nullptr, "2F40006 > 2F40010"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": ""})", nullptr, "2F40006 > 2F40010"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost"})", nullptr, "proxyhost:0 /"},
      // The address is taken as it is: this source names no scheme.
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "https://proxyhost"})", nullptr, "https://proxyhost:0 /"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "http://p.example:81", "p2ProxyPort": "8080"})", nullptr,
       "http://p.example:81:8080 /"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyPort": 3128})", nullptr,
       "proxyhost:3128 /"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyPort": "65616"})", nullptr,
       "proxyhost:0 /"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyPort": "abc"})", nullptr,
       "proxyhost:0 /"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyPort": [8080]})", nullptr,
       "proxyhost:0 /"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyUsername": ""})", "s3cret",
       "proxyhost:0 /"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyPort": "3128", "p2ProxyUsername": "alice"})",
       "s3cr\xC3\xA9t:@", "proxyhost:3128 alice/s3cr\xC3\xA9t:@"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyUsername": "alice"})", "",
       "proxyhost:0 alice/"},
      {R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyUsername": "alice"})", nullptr,
       "2F40006 > 2F40011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaults ? c.defaults : "<no defaults>");
    // Both files are removed first so that a null column really means "no file" and nothing is
    // left from the case before. Removing a file that does not exist is no error.
    std::filesystem::remove(user_->Home() + "/" + DefaultsFile);
    std::filesystem::remove(user_->Home() + "/" + ProxyPasswordItem);
    if (c.defaults) user_->Put(DefaultsFile, Plist(c.defaults));
    if (c.password) user_->Put(ProxyPasswordItem, c.password);
    EXPECT_EQ(Proxy(), c.expected);
    EXPECT_EQ(::geteuid(), 0u);
  }
}

TEST_F(LegacyUser, ErrorsNameTheirPlaceAndText) {
  user_->Put(DefaultsFile, Plist(R"({"p2ProxyIsInUse": "NO"})"));
  Common::Error error;
  // Fatal on a mismatch, because the lines below look into the reason, which exists only if the
  // chain has a second link.
  ASSERT_EQ(Proxy(&error), "2F40006 > 2F4000F");
  EXPECT_STREQ(error.GetLocation().function, "GetHttpProxySettings");
  EXPECT_STREQ(error.GetReason().GetLocation().function, "GetHttpProxySettings");
  EXPECT_EQ(Common::ToUtf8(error.GetText()),
            "Failed to obtain the http proxy settings from the legacy Vexlo Files agent.");
  EXPECT_EQ(Common::ToUtf8(error.GetReason().GetText()), "Http proxy settings are not used");
}

TEST_F(LegacyUser, DefaultsFileIsReadAsTheUser) {
  // A file the user cannot read counts as no settings, though root could read it.
  user_->Put(DefaultsFile, Plist(R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost"})"), 0600, 0);
  // The file has mode 0600 and belongs to root, so only a read done under the user's identity
  // fails. The result is the same as for a missing file.
  EXPECT_EQ(Proxy(), "2F40006 > 2F4000F");
  // Without an owner argument the file is the user's, and the same content is now found.
  user_->Put(DefaultsFile, Plist(R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost"})"), 0600);
  EXPECT_EQ(Proxy(), "proxyhost:0 /");
  // Malformed or foreign files are suites without values.
  for (const char* content : {"<plist><dict><key>p2ProxyIsInUse</key></dict></plist>", "bplist00\x01\x02",
                              "<plist version=\"1.0\"><array><string>YES</string></array></plist>"}) {
    user_->Put(DefaultsFile, content);
    EXPECT_EQ(Proxy(), "2F40006 > 2F4000F") << content;
  }
}

// An item is accepted only if it is a regular file of the user's with no access for group or
// others. The refusals differ: 40014 when the item itself is unacceptable, 40001 when it cannot be
// opened.
TEST_F(LegacyUser, KeychainItemMustBeTheUsersSecret) {
  user_->Put(DefaultsFile,
             Plist(R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost", "p2ProxyUsername": "alice"})"));
  const std::string item = user_->Put(ProxyPasswordItem, "s3cret", 0644);
  Common::Error error;
  EXPECT_EQ(Proxy(&error), "2F40006 > 2F40011 > 40014 > FFF1");
  EXPECT_EQ(error.GetReason().GetReason().GetAString("path"), item);
  // The error names the path of the item but must never carry its content into a message.
  EXPECT_EQ(Common::ToUtf8(Common::FormatErrorMessage(error)).find("s3cret"), std::string::npos);

  // Each mode adds a single bit to the owner's rights: group read, others read, others execute,
  // group execute. One such bit is enough for a refusal, even if it does not allow reading.
  for (const mode_t mode : {0640, 0604, 0601, 0610}) {
    user_->Put(ProxyPasswordItem, "s3cret", mode);
    EXPECT_EQ(Proxy(), "2F40006 > 2F40011 > 40014 > FFF1") << std::oct << mode;
  }
  // Owned by root, though only its owner may read it: not the user's item.
  user_->Put(ProxyPasswordItem, "s3cret", 0600, 0);
  EXPECT_EQ(Proxy(&error), "2F40006 > 2F40011 > 40001 > FFF1");
  // EACCES shows that the open itself failed, which happens because it is done as the user; root
  // would have been let in.
  EXPECT_EQ(error.GetReason().GetReason().GetReason().GetNumber("code"), static_cast<std::uint64_t>(EACCES));
  // A link is not followed, even to the user's own secret.
  std::filesystem::remove(item);
  // The target alone would pass the owner and mode checks, so the refusal can come only from the
  // link.
  const std::string target = user_->Put("elsewhere", "s3cret", 0600);
  std::filesystem::create_symlink(target, item);
  EXPECT_EQ(Proxy(), "2F40006 > 2F40011 > 40014 > FFF1");
  std::filesystem::remove(item);
  // Mode 0400 shows that the rule is about access for others and that exactly 0600 is not
  // required.
  user_->Put(ProxyPasswordItem, "s3cret", 0400);
  EXPECT_EQ(Proxy(), "proxyhost:0 alice/s3cret");
}

TEST_F(LegacyUser, RegistrationData) {
  struct Case {
    const char* defaults;
    const char* item;  // null: none
    const char* expected;
  } cases[] = {
      {R"({"p2URL": "https://reg.example.com:8443/api/v1/agent?x=1"})", R"({"refresh_token": "t1"})",
       "https://reg.example.com:8443?x=1 t1"},
      {R"({"p2URL": "https://reg.example.com"})", R"({"refresh_token": "t\/2"})", "https://reg.example.com t/2"},
      {R"({})", R"({"refresh_token": "t1"})", "2F4000E > 2F4000C"},
      {R"({"p2URL": "https://reg.example.com/a"})", nullptr, "2F4000E > 2F4000D"},
      {R"({"p2URL": "https://reg.example.com/a"})", R"({"refresh_token": null})", "2F4000E > 2F4000D"},
      {R"({"p2URL": "https://reg.example.com/a"})", R"({"refresh_token": ""})", "2F4000E > 2F4000D"},
      {R"({"p2URL": "https://reg.example.com/a"})", R"([])", "2F4000E > 2F40005"},
      {R"({"p2URL": "https://reg.example.com/a"})", R"({"refresh": "t1"})", "2F4000E > 2F40005"},
      {R"({"p2URL": "https://reg.example.com/a"})", R"({"refresh_token": ["t1"]})", "2F4000E > 2F40005"},
      {R"({"p2URL": "https://reg.example.com/a"})", R"({"refresh_token": 12})", "2F4000E > 2F40005"},
      {R"({"p2URL": "https://reg.example.com/a"})", "token", "2F4000E > AC0004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaults);
    // Only the item needs removing, since the defaults file is written anew in each case.
    std::filesystem::remove(user_->Home() + "/" + TokenItem);
    user_->Put(DefaultsFile, Plist(c.defaults));
    if (c.item) user_->Put(TokenItem, c.item);
    const std::unique_ptr<LegacyFiles::Settings> settings = Settings();
    std::string got;
    // The expectations on client and user id sit inside the lambda because the data exists only if
    // the call did not throw.
    const std::string chain = ThrownChain([&] {
      const LegacyFiles::RegistrationData data = settings->GetRegistrationData();
      got = Common::ToUtf8(data.registrationAddress) + " " + data.refreshToken;
      EXPECT_EQ(data.clientId, LegacyFiles::LegacyClientId());
      EXPECT_EQ(data.userId, std::to_string(user_->Uid()));
    });
    EXPECT_EQ(chain == "none" ? got : chain, c.expected);
    EXPECT_EQ(::geteuid(), 0u);
  }
}

TEST_F(LegacyUser, AddressThatIsNoUriGivesTheUriError) {
  user_->Put(DefaultsFile, Plist(R"({"p2URL": "http://[bad"})"));
  user_->Put(TokenItem, R"({"refresh_token": "t1"})");
  Common::Error error;
  // The first 13 characters cover the outer code and the first three digits of the inner one, so
  // the exact URI error is left open.
  EXPECT_EQ(ThrownChain([&] { (void)Settings()->GetRegistrationData(); }, &error).substr(0, 13), "2F4000E > 260");
}

TEST_F(LegacyUser, EffectiveUserIsTheOneBeforeTheCall) {
  user_->Put(DefaultsFile, Plist(R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost"})"));
  const std::unique_ptr<LegacyFiles::Settings> settings = Settings();
  // Already acting as the user (real id still root): the switch is to the same user and back to it,
  // not to the real id.
  ASSERT_EQ(::seteuid(user_->Uid()), 0);
  std::string proxy = ThrownChain([&] { EXPECT_EQ(settings->GetHttpProxySettings().host, "proxyhost"); });
  // The identity is noted before going back to root and compared afterwards. The way back works
  // because the real id is still root.
  const uid_t after = ::geteuid();
  ASSERT_EQ(::seteuid(0), 0);
  EXPECT_EQ(proxy, "none");
  EXPECT_EQ(after, user_->Uid());

  // Acting as the user, the process may not become another one: refused, nothing changed.
  Record(std::to_string(user_->Uid() + 1));
  // Created after the new id was recorded and while still root, so only the getter below runs as
  // the user.
  const std::unique_ptr<LegacyFiles::Settings> other = Settings();
  ASSERT_EQ(::seteuid(user_->Uid()), 0);
  Common::Error error;
  proxy = ThrownChain([&] { (void)other->GetHttpProxySettings(); }, &error);
  const uid_t stayed = ::geteuid();
  ASSERT_EQ(::seteuid(0), 0);
  // With real and saved id root and the effective id the user's, a process without root's rights
  // can switch only among those ids. The recorded id is one higher, so the system answers EPERM.
  EXPECT_EQ(proxy, "2F40006 > 2F40009 > FFF1");
  EXPECT_EQ(error.GetReason().GetReason().GetNumber("code"), static_cast<std::uint64_t>(EPERM));
  EXPECT_EQ(stayed, user_->Uid());
}

TEST_F(LegacyUser, OnlyTheReadingThreadActsAsTheUser) {
  // The defaults file is a FIFO: the reader waits in it while it acts as the user, and this thread
  // looks at its own identity meanwhile.
  const std::string path = user_->Put(DefaultsFile, "");
  // Put is used for its path and then its regular file gives way to the FIFO at the same place.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The FIFO was made by root with mode 0600, so without the change of owner the reader could not
  // open it as the user.
  ASSERT_EQ(::chown(path.c_str(), user_->Uid(), user_->Uid()), 0);
  const std::string plist = Plist(R"({"p2ProxyIsInUse": "YES", "p2ProxyAddress": "proxyhost"})");
  const std::unique_ptr<LegacyFiles::Settings> settings = Settings();
  std::string proxy;
  // Atomic because the polling loop reads it while the other thread runs. The plain string proxy
  // is read only after the join.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    proxy = ThrownChain([&] { (void)settings->GetHttpProxySettings(); });
    done = true;
  });
  // A writer can open the FIFO once the reader has opened it, that is, while the reader is switched.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop also ends if the reader returns early with an error or 30 seconds pass, so a reader
  // that never opens the file cannot hang the test.
  while (fd < 0 && !done && std::chrono::steady_clock::now() < deadline) {
    // Without blocking, opening a FIFO for writing fails with ENXIO until some reader has it open,
    // so success proves that the reader is inside its read.
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) std::this_thread::yield();
  }
  ASSERT_GE(fd, 0) << "the reader never opened the defaults file";
  // The reader is switched at this moment, yet this thread is still root: the switch must apply to
  // the calling thread and not to the whole process.
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(::write(fd, plist.data(), plist.size()), static_cast<ssize_t>(plist.size()));
  ::close(fd);
  // The write end has to be closed before the join, because the reader sees the end of the file
  // only then.
  reader.join();
  EXPECT_EQ(proxy, "none");
}

TEST_F(LegacyUser, ProcessEndsWhenItCannotBeItselfAgain) {
  user_->Put(DefaultsFile, Plist(R"({"p2ProxyIsInUse": "NO"})"));
  const std::unique_ptr<LegacyFiles::Settings> settings = Settings();
  // Real id the recorded user, effective id a third one, saved id root: the process may become the
  // recorded user, but, no longer root then, never the third user again. Going on as the recorded
  // user (or as the real id) would be wrong.
  const uid_t third = user_->Uid() + 1;
  // The statement runs in a child process, so the test's own ids stay untouched. With user 1000
  // the child has real id 1000, effective 1001 and saved 0; after the switch to 1000, neither real
  // nor saved id allows 1001. Exit code 3 marks a failed setup and 0 a process that went on; both
  // fail the test, since the expected message is missing.
  EXPECT_DEATH(
      {
        if (::setresuid(user_->Uid(), third, 0) != 0) std::_Exit(3);
        (void)ThrownChain([&] { (void)settings->GetHttpProxySettings(); });
        std::_Exit(0);
      },
      "Cannot switch the effective user back to " + std::to_string(third));
}

TEST_F(LegacyUser, UserWithoutHomeHasNoSettings) {
  // A recorded id that the user database does not know: no defaults object for it.
  Record(std::to_string(user_->Uid() + 7));
  Common::Error error;
  // The id is well formed here, so the error is 2F4000B and not the 2F40008 given for text that is
  // no id.
  EXPECT_EQ(Proxy(&error), "2F40006 > 2F4000B");
  EXPECT_STREQ(error.GetReason().GetLocation().function, "UserDefaultsHelper");
}

}  // namespace
