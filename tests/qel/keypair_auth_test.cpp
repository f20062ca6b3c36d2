/*
 * Checks how an agent proves itself with a key pair: the temp path is taken from a JSON reply,
 * keys are loaded from a folder, and a unit name is signed into a string of the form
 * "statement.signature". Keys are made with openssl when a test runs, and openssl also checks the
 * signatures, so the library is not tested against itself. Loading never reports a bad or missing
 * key; the failure appears when the loaded pair is used for signing, so the tests load first and
 * expect the error from PrepareAuthStringForPkiAuth.
 */
#include "qel/keypair_auth.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qel/error.h"
#include "qel/rsa.h"
#include "tests/qel/log_capture.h"
#include "tests/qel/qel_failure.h"
#include "tests/qel/signed_statement.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ShellQuote;

// Freeing a pair returns an error object of its own; the temporary QelErrorPtr takes ownership of
// it, so it is released and not leaked.
struct PairDeleter {
  void operator()(qel_keypair_t* pair) const { Qel::QelErrorPtr(qel_keypair_free(pair)); }
};
using PairPtr = std::unique_ptr<qel_keypair_t, PairDeleter>;

TEST(KeyPairAuthentication, TempPathFromTheEnvironmentReply) {
  struct Case {
    std::string body;
    // 0 means that the body is accepted and `path` is compared; otherwise `log` is.
    unsigned code;
    std::string path;
    std::string log;
  };
  // An empty directory is a valid answer, while a missing or non-string one is not. "[]" is
  // well-formed JSON but no object, so its log line has no syntax error after the colon.
  const std::vector<Case> cases = {
      {R"({"tempDirectory": "/var/tmp/agent/", "logDirectory": "/l"})", 0, "/var/tmp/agent/", ""},
      {R"({"tempDirectory": ""})", 0, "", ""},
      {R"({"logDirectory": "/l"})", 4, "", R"(can't find  '{"logDirectory": "/l"}': )"},
      {R"({"tempDirectory": 5})", 4, "", R"(can't find  '{"tempDirectory": 5}': )"},
      {"[]", 4, "", "can't parse json '[]': "},
      {"{x", 4, "", "can't parse json '{x': syntax error at line 1 near: x"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that the lines compared below come from this body alone.
    LogCapture log(QEL_LOG_ERR);
    if (c.code == 0) {
      EXPECT_EQ(Qel::GetTempPath(c.body), c.path);
      continue;
    }
    const Qel::QelErrorException error = QelFailure([&] { Qel::GetTempPath(c.body); });
    EXPECT_EQ(error.Code(), c.code) << c.body;
    // The caller gets one general message for each bad body; the body itself shows up only in the
    // log.
    EXPECT_EQ(error.Message(), "Server returned an incorrect response");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"level=err; message=" + c.log}) << c.body;
  }
}

TEST(KeyPairAuthentication, SignedUnitNameVerifiesWithOpenssl) {
  TestSupport::TempDir dir;
  ShellOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + ShellQuote(dir / "shared.prv"));
  ShellOk("openssl pkey -in " + ShellQuote(dir / "shared.prv") + " -pubout -out " + ShellQuote(dir / "shared.pub"));

  std::set<std::string> strings;
  // The folder must work with and without a slash at its end.
  for (const std::string& folder : {dir.path(), dir.path() + "/"}) {
    const PairPtr pair(Qel::LoadKeysFromDir(folder));
    for (const std::string unit : {"unit-a", "a:b"}) {
      const std::string auth = Qel::PrepareAuthStringForPkiAuth(unit, pair.get());
      strings.insert(auth);
      const std::size_t dot = auth.find('.');
      ASSERT_NE(dot, std::string::npos) << auth;
      const std::string signature = auth.substr(dot + 1);
      // A 2048-bit key gives a signature of 256 bytes. In Base64, 255 of them make 340 characters
      // and the last one makes two more plus "==", 344 in all, with the padding at 342.
      EXPECT_EQ(signature.size(), 344u) << "256 bytes";
      EXPECT_EQ(signature.substr(342), "==");

      const long number = CheckSignedStatement(auth, unit, dir / "shared.pub", dir.path());
      EXPECT_GE(number, 1);
      EXPECT_LE(number, 65535);
      EXPECT_EQ(TestSupport::ReadFile(dir / "sig").size(), 256u);
    }
  }
  // Four strings are made, and the two unit names account for only two different ones. A third
  // needs a changed number; asking for three and not four allows for one number drawn twice.
  EXPECT_GE(strings.size(), 3u) << "a new number for each string";
}

TEST(KeyPairAuthentication, MissingKeysFailWhenSigning) {
  TestSupport::TempDir dir;
  const PairPtr pair(Qel::LoadKeysFromDir(dir / "absent"));
  ASSERT_NE(pair, nullptr) << "loading reports nothing";
  LogCapture log(QEL_LOG_ERR);
  const Qel::QelErrorPtr error(Qel::HandleErrors([&] { Qel::PrepareAuthStringForPkiAuth("u", pair.get()); }));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 7u);

  // A public key where the private one belongs fails the same way.
  ShellOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + ShellQuote(dir / "key.pem"));
  ShellOk("openssl pkey -in " + ShellQuote(dir / "key.pem") + " -pubout -out " + ShellQuote(dir / "shared.prv"));
  const PairPtr wrong(Qel::LoadKeysFromDir(dir.path()));
  // Called without HandleErrors, so that the type of the exception can be checked.
  EXPECT_THROW(Qel::PrepareAuthStringForPkiAuth("u", wrong.get()), Qel::RsaException);
}

// Key files are read only when they are regular files: a link is not followed, and a FIFO (which would
// block the reader for ever, out of reach of AbortAll) reads as empty, as a file that cannot be opened.
TEST(KeyPairAuthentication, OnlyRegularKeyFilesAreRead) {
  using namespace std::chrono_literals;
  TestSupport::TempDir dir;
  ShellOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + ShellQuote(dir / "key.pem"));
  for (const char* folder : {"regular", "linked", "fifo"}) std::filesystem::create_directory(dir / folder);
  // The private key alone is enough for signing; no shared.pub is put beside it.
  std::filesystem::copy_file(dir / "key.pem", dir / "regular/shared.prv");
  // The target is a good key, so signing can fail only because the link was refused.
  std::filesystem::create_symlink(dir / "key.pem", dir / "linked/shared.prv");
  ASSERT_EQ(::mkfifo((dir / "fifo/shared.prv").c_str(), 0600), 0);

  const PairPtr regular(Qel::LoadKeysFromDir(dir / "regular"));
  EXPECT_NE(Qel::PrepareAuthStringForPkiAuth("u", regular.get()).find('.'), std::string::npos);
  const PairPtr linked(Qel::LoadKeysFromDir(dir / "linked"));
  EXPECT_THROW(Qel::PrepareAuthStringForPkiAuth("u", linked.get()), Qel::RsaException) << "the link was followed";

  // Runs on its own thread, so that a blocked load fails the test after ten seconds and does not
  // hang it.
  auto loading = std::async(std::launch::async, [&dir] { return PairPtr(Qel::LoadKeysFromDir(dir / "fifo")); });
  if (loading.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "loading blocks on the FIFO";
    // Opening the write end releases a reader stuck in `open`, and closing it gives that reader
    // the end of the file. Without this, `loading.get()` below would never return.
    const int writer = ::open((dir / "fifo/shared.prv").c_str(), O_WRONLY | O_CLOEXEC);  // lets it go on
    if (writer >= 0) ::close(writer);
  }
  const PairPtr fifo = loading.get();
  EXPECT_THROW(Qel::PrepareAuthStringForPkiAuth("u", fifo.get()), Qel::RsaException);
}

}  // namespace
