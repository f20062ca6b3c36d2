/*
 * Checks that the configuration records turn an agent home's YAML files into plain fields and
 * store them in the layout the agent core reads. Each test has its own temporary home, which
 * VOSSIK_HOME points to, and fills it from a fixture or with single files. A record reads the disk
 * when it is constructed, so the files have to be in place before that, and a new record is built
 * to see what a store left. Stored files are also read through Python, so that the result does not
 * rest on the records' own reader alone. Loops over cases share one home and therefore remove or
 * overwrite the files of the case before.
 */
#include "qel/config_records.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/config_parser.h"
#include "tests/qel/yaml_tool.h"
#include "tests/support/test_support.h"

namespace {

using Qel::HttpProxyConfig;
using Qel::RegConfig;
using Qel::VossikConfig;
using Strings = std::vector<std::string>;

// An agent home for one test: a copy of a fixture home (tests/fixtures/qel/homes), or empty.
class ConfigRecords : public testing::Test {
 protected:
  void UseFixture(const std::string& name) {
    // The copy merges into the home: a fixture replaces files of the same name, but files it lacks
    // stay. A test that needs the fixture's files alone removes the directory first.
    std::filesystem::copy(TestSupport::SourcePath("tests/fixtures/qel/homes/" + name), home.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  std::string File(const std::string& relative) const { return home / relative; }
  std::string Reg() const { return File("var/vossik/reg.yml"); }
  std::string OAuth() const { return File("var/vossik/oauth.yml"); }
  void Write(const std::string& relative, const std::string& json) {
    // The home starts without directories, so the parent has to exist before the file can be
    // written.
    std::filesystem::create_directories(std::filesystem::path(File(relative)).parent_path());
    PythonWrites(File(relative), json);
  }

  // Has to stand before variable, whose initializer uses its path. Destruction runs in reverse, so
  // the environment stops pointing to the directory before the directory goes.
  TestSupport::TempDir home;
  TestSupport::ScopedVariable variable{"VOSSIK_HOME", home.path()};
};

// The file's switches are negative and the record's fields positive: insecure-skip-verify-peer
// true gives verifyPeer false. A missing file or key leaves a check on, so "only the peer switch"
// gives true, true, false.
TEST_F(ConfigRecords, AgentCoreSwitchesAndProxy) {
  struct Case {
    std::string name;
    std::optional<std::string> document;  // JSON written as "etc/vossik.yaml"; none: the file is missing
    bool verify, verifyHost, verifyPeer;
    std::string proxy;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, true, true, true, ""},
      {"only the peer switch", R"({"tls": {"insecure-skip-verify-peer": true}})", true, true, false, ""},
      {"all switches and the proxy",
       R"({"tls": {"insecure-skip-verify": true, "insecure-skip-verify-host": true, "insecure-skip-verify-peer": false},
           "env": {"http-proxy": "http://p.example.test:3128"}})",
       false, false, true, "http://p.example.test:3128"},
      {"other keys only", R"({"log": {"level": "debug"}})", true, true, true, ""},
  };
  for (const Case& c : cases) {
    // A case without a document has to find no file, whatever ran before it.
    std::filesystem::remove_all(File("etc"));
    if (c.document) Write("etc/vossik.yaml", *c.document);
    const VossikConfig config;
    EXPECT_EQ(config.verify, c.verify) << c.name;
    EXPECT_EQ(config.verifyHost, c.verifyHost) << c.name;
    EXPECT_EQ(config.verifyPeer, c.verifyPeer) << c.name;
    EXPECT_EQ(config.httpProxy, c.proxy) << c.name;
  }

  // The default is for a missing key only; a value of the wrong type throws.
  Write("etc/vossik.yaml", R"({"tls": {"insecure-skip-verify": {"a": 1}}})");
  EXPECT_THROW(VossikConfig(), std::runtime_error) << "a map is no boolean";
  // Written as raw text because the open bracket is no valid document. This fails while parsing,
  // before a value is converted, and so has its own exception type.
  TestSupport::WriteFile(File("etc/vossik.yaml"), "tls: [\n");
  try {
    VossikConfig config;
    FAIL() << "parsed";
  } catch (const Qel::ConfigParserException& e) {
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's detail after it open.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to parse config at '" + File("etc/vossik.yaml") + "' with error: ", 0),
              0u)
        << e.what();
  }
}

TEST_F(ConfigRecords, ProxyFileReadAndStored) {
  HttpProxyConfig missing;
  EXPECT_EQ(missing.proxy, "");
  missing.proxy = "http://new.example.test:8080";
  // Nothing has made var/vossik yet, so this store has to create the directory too.
  missing.Store();
  EXPECT_EQ(PythonReads(File("var/vossik/http-proxy.yaml")), R"({"http-proxy":"http://new.example.test:8080"})");

  UseFixture("v0");
  HttpProxyConfig config;
  EXPECT_EQ(config.proxy, "http://other-proxy.example.test:8080");
  // An emptied proxy is stored as an empty text under the same key, so the old address does not
  // come back on the next read.
  config.proxy = "";
  config.Store();
  EXPECT_EQ(PythonReads(File("var/vossik/http-proxy.yaml")), R"({"http-proxy":""})");
  EXPECT_EQ(HttpProxyConfig().proxy, "");
}

// The fields of a record, in order, as one text per field.
Strings Fields(const RegConfig& r) {
  std::string addresses;
  // The addresses become one text, which shows their order as well: two of them give "a,b", an
  // empty list gives "". It lands at index 4, where the gateway list tests pick it up.
  for (const std::string& address : r.gatewayAddresses) addresses += (addresses.empty() ? "" : ",") + address;
  return {r.isCloud ? "cloud" : "on-premises", r.server, r.clusterId, r.tenantId, addresses, r.gatewayPublicKey,
          r.clientPublicKey, r.deploymentTag, r.idpAddress, r.idpName, r.clientId, r.clientSecret, r.machineId};
}

// The layouts v0, v1 and v2 have to end in the same set of fields. Without oauth.yml just the four
// identity provider and client fields are empty; the rest of the record still reads.
TEST_F(ConfigRecords, RegistrationOfEveryLayout) {
  struct Case {
    std::string fixture;  // empty: no files
    Strings fields;
  };
  const std::vector<Case> cases = {
      {"", {"on-premises", "", "", "", "", "", "", "", "", "", "", "", ""}},
      {"v0",
       {"cloud", "https://old.example.test", "cluster-0", "tenant-0",
        "tcp://gw-a.example.test:5555,tcp://gw-b.example.test:5555", "gw-key-0", "client-key-0", "tag-0",
        "https://idp.example.test", "idp-0", "client-0", "secret-0", "machine-0"}},
      {"v1",
       {"on-premises", "https://onprem.example.test:9877", "cluster-1", "tenant-1", "tcp://gw-1.example.test:5555",
        "gw-key-1", "client-key-1", "tag-1", "https://idp-1.example.test", "idp-1", "client-1", "secret-1",
        "machine-1"}},
      {"v2",
       {"cloud", "https://cloud.example.test", "cluster-2", "tenant-2",
        "tcp://gw-x.example.test:5555,tcp://gw-y.example.test:5555,tcp://gw-z.example.test:5555", "gw-key-2",
        "client-key-2", "tag-2", "https://idp-2.example.test", "idp-2", "client-2", "secret-2", "machine-2"}},
      {"v2-no-oauth",
       {"cloud", "https://cloud.example.test", "cluster-2", "tenant-2",
        "tcp://gw-x.example.test:5555,tcp://gw-y.example.test:5555,tcp://gw-z.example.test:5555", "gw-key-2",
        "client-key-2", "tag-2", "", "", "", "", "machine-2"}},
  };
  for (const Case& c : cases) {
    // Without this, v2-no-oauth would find the oauth.yml that v2 left behind and show its
    // credentials.
    std::filesystem::remove_all(File("var"));
    if (!c.fixture.empty()) UseFixture(c.fixture);
    EXPECT_EQ(Fields(RegConfig()), c.fields) << c.fixture;
  }

  // An address that is no text makes the record fail.
  Write("var/vossik/reg.yml",
        R"({"version": 2, "registration": {"metadata": {"zmq_gateway": {"addresses": ["tcp://a:1", {"b": 2}]}}}})");
  // The good first item does not help: one bad item fails the whole constructor and is not
  // skipped.
  EXPECT_THROW(RegConfig(), std::runtime_error);
}

// The gateway list written as a map of indices reads as the sequence would: items 0, 1, 2, ... up to the
// first missing one, each the first key that reads as its number; in one pass over the map.
TEST_F(ConfigRecords, GatewayListAsAMapOfIndices) {
  // In the first case 0, 1 and 2 are taken although 1 comes first in the text; 3 is missing, so 4
  // is dropped, and "x" is no index. With "1" alone the gap is at 0 and the list is empty. An
  // empty map and null are empty lists, not errors.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"1": "tcp://b:2", "x": "other", "0": "tcp://a:1", "2": "tcp://c:3", "4": "tcp://e:5"})",
       "tcp://a:1,tcp://b:2,tcp://c:3"},
      {R"({"1": "tcp://b:2"})", ""},
      {R"(["tcp://a:1", "tcp://b:2"])", "tcp://a:1,tcp://b:2"},
      {R"({})", ""},
      {R"(null)", ""},
  };
  for (const auto& [addresses, expected] : cases) {
    Write("var/vossik/reg.yml",
          R"({"version": 2, "registration": {"metadata": {"zmq_gateway": {"addresses": )" + addresses + "}}}}");
    EXPECT_EQ(Fields(RegConfig())[4], expected) << addresses;
  }
  // Duplicate indices: the first key wins, as a lookup of the index finds it.
  std::filesystem::create_directories(File("var/vossik"));
  // Raw YAML, because the bare keys 0 and 00 cannot be written in JSON. Both read as 0, so
  // "second" is dropped and 1 follows "first".
  TestSupport::WriteFile(Reg(), "version: 2\nregistration:\n  metadata:\n    zmq_gateway:\n      addresses:\n"
                                "        0: first\n        00: second\n        1: next\n");
  EXPECT_EQ(Fields(RegConfig())[4], "first,next");
}

// The expected texts in these tests have sorted keys and no blanks, whatever the order in the YAML
// file.
const std::string OAuthOf0 =
    R"({"client":{"id":"client-0","secret":"secret-0"},"idp":{"addr":"https://idp.example.test","name":"idp-0"}})";

// Reading and storing is all it takes to move an old layout to version 2. The v0 credentials leave
// reg.yml for oauth.yml. The key metadata.region of v1 has no field in the record, yet it
// survives, because Store changes the existing document and does not build a new one from the
// fields.
TEST_F(ConfigRecords, StoreWritesVersion2AsTheAgentCoreReadsIt) {
  struct Case {
    std::string fixture;
    std::string reg;    // as Python reads it after the store
    std::string oauth;  // as Python reads it after the store
  };
  const std::vector<Case> cases = {
      {"v0",
       R"({"id":"machine-0","registration":{"client_metadata":{"zmq_agent_public_key":"client-key-0"},)"
       R"("clusterid":"cluster-0","deploymenttag":"tag-0","iscloud":true,"metadata":{"zmq_gateway":{"addresses":)"
       R"(["tcp://gw-a.example.test:5555","tcp://gw-b.example.test:5555"],"public_key":"gw-key-0"}},)"
       R"("server":"https://old.example.test","tenantid":"tenant-0"},"version":2})",
       OAuthOf0},
      {"v1",
       R"({"id":"machine-1","registration":{"client_metadata":{"zmq_agent_public_key":"client-key-1"},)"
       R"("clusterid":"cluster-1","deploymenttag":"tag-1","iscloud":false,"metadata":{"region":"eu-1",)"
       R"("zmq_gateway":{"addresses":["tcp://gw-1.example.test:5555"],"public_key":"gw-key-1"}},)"
       R"("server":"https://onprem.example.test:9877","tenantid":"tenant-1"},"version":2})",
       R"({"client":{"id":"client-1","secret":"secret-1"},"idp":{"addr":"https://idp-1.example.test","name":"idp-1"}})"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(File("var"));
    UseFixture(c.fixture);
    const RegConfig read;
    // Stores through a copy, which has to carry the fields by itself, while the original stays for
    // the comparison below.
    RegConfig(read).Store();
    EXPECT_EQ(PythonReads(Reg()), c.reg) << c.fixture;
    EXPECT_EQ(PythonReads(OAuth()), c.oauth) << c.fixture;
    struct stat status {};
    ASSERT_EQ(stat(OAuth().c_str(), &status), 0);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits,
    // so a stray one of those fails the check too.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the client secret is for the agent core only";
    EXPECT_EQ(Fields(RegConfig()), Fields(read)) << c.fixture << ": read back the same";
  }
}

// The list has to be replaced as a whole: overwriting item 0 alone would leave gw-y and gw-z
// behind it.
TEST_F(ConfigRecords, ShorterGatewayListLeavesNoOldAddress) {
  UseFixture("v2");
  RegConfig config;
  ASSERT_EQ(config.gatewayAddresses.size(), 3u);
  config.gatewayAddresses = {"tcp://gw-new.example.test:5555"};
  config.Store();
  EXPECT_EQ(PythonReads(Reg()).find("gw-y"), std::string::npos) << PythonReads(Reg());
  EXPECT_EQ(RegConfig().gatewayAddresses, Strings{"tcp://gw-new.example.test:5555"});

  // An empty list removes the key addresses instead of storing an empty sequence; public_key
  // beside it stays.
  config.gatewayAddresses.clear();
  config.Store();
  EXPECT_EQ(PythonReads(Reg()),
            R"({"id":"machine-2","registration":{"client_metadata":{"zmq_agent_public_key":"client-key-2"},)"
            R"("clusterid":"cluster-2","deploymenttag":"tag-2","iscloud":true,"metadata":{"zmq_gateway":)"
            R"({"public_key":"gw-key-2"}},"server":"https://cloud.example.test","tenantid":"tenant-2"},"version":2})");
  EXPECT_TRUE(RegConfig().gatewayAddresses.empty());
}

// With no file to start from, Store makes the directory and the keys itself, and fields left unset
// appear as empty texts or false.
TEST_F(ConfigRecords, StoreIntoAnEmptyHomeMakesBothFiles) {
  RegConfig config;
  config.server = "https://s.example.test";
  config.gatewayAddresses = {"tcp://g:1", "tcp://h:2"};
  config.clientId = "id";
  // The apostrophe, the quotes and the colon with a blank all have a meaning in YAML, so the
  // secret reads back equal only if it is written quoted or escaped.
  config.clientSecret = "it's: \"quoted\"";
  config.machineId = "m";
  config.Store();
  EXPECT_EQ(PythonReads(Reg()),
            R"({"id":"m","registration":{"client_metadata":{"zmq_agent_public_key":""},"clusterid":"",)"
            R"("deploymenttag":"","iscloud":false,"metadata":{"zmq_gateway":{"addresses":["tcp://g:1","tcp://h:2"],)"
            R"("public_key":""}},"server":"https://s.example.test","tenantid":""},"version":2})");
  EXPECT_EQ(PythonReads(OAuth()), R"({"client":{"id":"id","secret":"it's: \"quoted\""},"idp":{"addr":"","name":""}})");
}

// Store writes oauth.yml first and reg.yml second. A v0 reg.yml holds the credentials itself, so
// the other order could drop the old ones before the new ones are on disk.
TEST_F(ConfigRecords, CredentialsAreWrittenBeforeTheRegistration) {
  UseFixture("v0");
  const std::string before = PythonReads(Reg());
  RegConfig config;
  config.clientId = "client-new";

  // The credentials cannot be written (their file does not parse): the registration stays as it was,
  // with its own credentials.
  TestSupport::WriteFile(OAuth(), "client: [\n");
  EXPECT_THROW(config.Store(), Qel::ConfigParserException);
  EXPECT_EQ(PythonReads(Reg()), before);
  // This reads although oauth.yml is broken, since a v0 registration brings its own credentials.
  EXPECT_EQ(RegConfig().clientId, "client-0");

  // The registration cannot be written: the new credentials are already in place.
  std::filesystem::remove(OAuth());
  TestSupport::WriteFile(Reg(), "registration: [\n");
  EXPECT_THROW(config.Store(), Qel::ConfigParserException);
  EXPECT_EQ(PythonReads(OAuth()),
            R"({"client":{"id":"client-new","secret":"secret-0"},"idp":{"addr":"https://idp.example.test","name":"idp-0"}})");
  EXPECT_EQ(TestSupport::ReadFile(Reg()), "registration: [\n") << "left as it was";
}

TEST_F(ConfigRecords, ClearEmptiesTheRecordOnly) {
  UseFixture("v2");
  const std::string reg = PythonReads(Reg());
  const std::string oauth = PythonReads(OAuth());
  RegConfig config;
  // Clear works in memory only; both files stay until a Store.
  config.Clear();
  EXPECT_EQ(Fields(config), (Strings{"on-premises", "", "", "", "", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(PythonReads(Reg()), reg);
  EXPECT_EQ(PythonReads(OAuth()), oauth);

  config.Store();  // what an unregistration stores
  // No old value such as tag-2 or secret-2 may return from either file.
  EXPECT_EQ(Fields(RegConfig()), Fields(config));
}

}  // namespace
