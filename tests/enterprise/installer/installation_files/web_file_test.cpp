// The remote installer file against the HTTPS rig: probes, byte-exact downloads (compared with `cmp`),
// resumption, dropped and short replies, servers that ignore ranges, error pages, stalls, cancellation,
// redirects, certificates, proxies and random-access reads.

#include "enterprise/installer/installation_files/web_file.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/file/file_errors.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/http/service_request.h"
#include "enterprise/installer/installation_files/query_retry.h"
#include "tests/enterprise/installer/installation_files/helpers/download_fixture.h"
#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "network/http_proxy_settings.h"
#include "tests/core/common/registry/registry_fixture.h"
#include "tests/rigs/byte_listener.h"
#include "tests/rigs/connect_proxy.h"
#include "tests/rigs/proxy_credentials.h"
#include "tests/rigs/tinyproxy_rig.h"
#include "tests/support/test_support.h"

namespace EnterpriseInstaller {
namespace {

using DownloadTest::Codes;
using DownloadTest::DownloadFixture;
using DownloadTest::RecordingProgress;
using DownloadTest::RecordingRetry;
using Chain = std::vector<unsigned>;

// A refused attempt as the remote file records it, above the attempt's own reason.
Chain Refused(unsigned reason) { return {FileError::ReadError, WebFileError::CantGetFile, reason}; }

class WebFileTest : public DownloadFixture {
 protected:
  // Downloads the whole of `file` into the target; the counter starts at 0.
  long long Download(WebFile& file, RecordingProgress& progress, Event& cancel) {
    auto target = DownloadTest::OpenTarget(TargetPath());
    long long counter = 0;
    file.Download(progress, u"randomString", target.get(), file.Size(), counter, cancel);
    EXPECT_FALSE(target->HasError());
    return counter;
  }
  long long Download(WebFile& file) {
    RecordingProgress progress;
    Event cancel(false, false);
    return Download(file, progress, cancel);
  }
  void Prefill(const std::string& bytes) { TestSupport::WriteFile(TargetPath(), bytes); }
};

TEST_F(WebFileTest, DownloadsTheWholePackageByteExact) {
  auto retry = std::make_shared<RecordingRetry>(0);
  auto file = Open(PackageUrl(), retry);
  ASSERT_FALSE(file->HasError());
  EXPECT_EQ(file->Size(), PackageSize);
  RecordingProgress progress;
  Event cancel(false, false);
  EXPECT_EQ(Download(*file, progress, cancel), PackageSize);
  EXPECT_FALSE(file->HasError());
  EXPECT_TRUE(TargetIsPackage());
  EXPECT_TRUE(retry->calls.empty());
  const auto percents = progress.Percents();
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100u);
  EXPECT_EQ(progress.Texts().front(), u"randomString");
  // One probe and one ranged request, over one connection.
  const auto requests = rig.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].Header("Accept-Encoding"), "identity");
  EXPECT_EQ(requests[1].range, RangeFrom(0));
  EXPECT_EQ(requests[1].connection, requests[0].connection);
}

TEST_F(WebFileTest, ResumesAfterWhatTheTargetHolds) {
  const long long held = (7LL << 20) + 3;
  Prefill(PackageBytes().substr(0, held));
  auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0));
  RecordingProgress progress;
  Event cancel(false, false);
  EXPECT_EQ(Download(*file, progress, cancel), PackageSize);
  EXPECT_TRUE(TargetIsPackage());
  EXPECT_EQ(progress.Percents().front(), static_cast<unsigned>(held * 100 / PackageSize));
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, RangeFrom(held));
}

TEST_F(WebFileTest, TenDroppedConnectionsStillGiveTheExactPackage) {
  auto retry = std::make_shared<RecordingRetry>(20);
  auto file = Open(PackageUrl("drop:10"), retry);
  RecordingProgress progress;
  Event cancel(false, false);
  // Every byte counted once, whichever attempt brought it.
  EXPECT_EQ(Download(*file, progress, cancel), PackageSize);
  EXPECT_EQ(progress.Percents().back(), 100u);
  EXPECT_FALSE(file->HasError());
  EXPECT_TRUE(TargetIsPackage());
  ASSERT_EQ(retry->calls.size(), 10u);
  for (const auto& call : retry->calls) {
    EXPECT_EQ(call.codes, (Chain{WebFileError::CantGetFile, WebFileError::Transport}));
    EXPECT_EQ(call.url, PackageUrl("drop:10"));
  }
  // Each retry asks from where the target then ended.
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 11u);
  EXPECT_EQ(gets[0].range, RangeFrom(0));
  for (std::size_t i = 1; i < gets.size(); ++i) {
    const long long first = std::stoll(gets[i].range->substr(6));
    const long long before = std::stoll(gets[i - 1].range->substr(6));
    EXPECT_GE(first, before) << i;
    EXPECT_LT(first, PackageSize);
  }
}

// A 206 that stops short of the range and closes the connection cleanly is complete for libcurl, but
// not for the download: the attempt fails and the next one resumes.
TEST_F(WebFileTest, ShortPartialReplyIsNotReportedComplete) {
  {
    auto refusing = std::make_shared<RecordingRetry>(0);
    auto file = Open(PackageUrl("short:1"), refusing);
    Download(*file);
    EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::Transport));
    EXPECT_EQ(DownloadTest::InnermostText(file->LastError), curl_easy_strerror(CURLE_PARTIAL_FILE));
    ASSERT_EQ(refusing->calls.size(), 1u);
    EXPECT_GT(TargetSize(), 0);
    EXPECT_LT(TargetSize(), PackageSize);
    EXPECT_TRUE(TargetIsPackagePrefix(TargetSize()));
  }
  const long long held = TargetSize();
  auto file = Open(PackageUrl("short:1"), std::make_shared<RecordingRetry>(0));
  Download(*file);
  EXPECT_FALSE(file->HasError());
  EXPECT_TRUE(TargetIsPackage());
  EXPECT_EQ(Gets().back().range, RangeFrom(held));
}

// A server that ignores Range answers a resumption with the whole file: nothing of it is appended;
// the target starts again from its first byte, in the same reply, and the policy is not asked.
TEST_F(WebFileTest, IgnoredRangeRestartsFromTheFirstByte) {
  const long long held = 1LL << 20;
  Prefill(std::string(held, '\0'));  // not the package's bytes: they must all be replaced
  auto retry = std::make_shared<RecordingRetry>(0);
  auto file = Open(PackageUrl("ignorerange"), retry);
  RecordingProgress progress;
  Event cancel(false, false);
  EXPECT_EQ(Download(*file, progress, cancel), PackageSize);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(TargetSize(), PackageSize);
  EXPECT_TRUE(TargetIsPackage());
  EXPECT_TRUE(retry->calls.empty());
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, RangeFrom(held));
  EXPECT_EQ(gets[0].status, 200);
  const auto percents = progress.Percents();
  EXPECT_EQ(*std::max_element(percents.begin(), percents.end()), 100u);
  EXPECT_EQ(percents.back(), 100u);
}

// Error pages are failures of their attempts and never reach the target, nor the byte count.
TEST_F(WebFileTest, ErrorPagesNeverReachTheTarget) {
  {
    auto refusing = std::make_shared<RecordingRetry>(0);
    auto file = Open(PackageUrl("fail500:3"), refusing);
    EXPECT_EQ(file->Size(), PackageSize);
    Download(*file);
    EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::ResponseCode));
    EXPECT_EQ(DownloadTest::InnermostText(file->LastError), "The server has returned response code '500'.");
    EXPECT_EQ(TargetSize(), 0);
  }
  auto retry = std::make_shared<RecordingRetry>(5);
  auto file = Open(PackageUrl("fail500:3"), retry);
  RecordingProgress progress;
  Event cancel(false, false);
  EXPECT_EQ(Download(*file, progress, cancel), PackageSize);
  EXPECT_TRUE(TargetIsPackage());
  EXPECT_EQ(retry->calls.size(), 2u);
  const auto percents = progress.Percents();
  EXPECT_EQ(*std::max_element(percents.begin(), percents.end()), 100u);
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 4u);
  for (const auto& get : gets) EXPECT_EQ(get.range, RangeFrom(0));
}

// libcurl's low-speed limit: nothing for its time (20 seconds; here 1) fails the attempt, and the
// failure goes to the policy.
TEST_F(WebFileTest, StalledTransferTimesOutToThePolicy) {
  EXPECT_EQ(WebFileDetail::LowSpeedTimeSeconds.load(), 20) << "the installer's value";
  WebFileDetail::LowSpeedTimeSeconds = 1;
  struct Restore {
    ~Restore() { WebFileDetail::LowSpeedTimeSeconds = 20; }
  } restore;
  auto retry = std::make_shared<RecordingRetry>(0);
  auto file = Open(PackageUrl("stall:0"), retry);
  Download(*file);
  ASSERT_EQ(retry->calls.size(), 1u);
  EXPECT_EQ(retry->calls[0].codes, (Chain{WebFileError::CantGetFile, WebFileError::Transport}));
  EXPECT_EQ(retry->calls[0].innermost, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::Transport));
  EXPECT_EQ(TargetSize(), 0);
}

TEST_F(WebFileTest, CancelFromAnotherThreadKeepsTheBytesSoFar) {
  const long long sent = 1LL << 20;
  auto retry = std::make_shared<RecordingRetry>(5);
  auto file = Open(PackageUrl("stall:" + std::to_string(sent)), retry);
  RecordingProgress progress;
  Event cancel(false, false);
  std::promise<void> received;
  bool told = false;
  progress.onSet = [&](unsigned) {
    if (!told) received.set_value();
    told = true;
  };
  std::thread canceller([&cancel, done = received.get_future()]() mutable {
    done.wait();
    cancel.Set();
  });
  try {
    Download(*file, progress, cancel);
    ADD_FAILURE() << "not cancelled";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), WebFileError::Canceled);
    EXPECT_EQ(Common::ToUtf8(error.GetText()), "The file operation has been canceled by user.");
  }
  canceller.join();
  EXPECT_TRUE(retry->calls.empty());
  EXPECT_GT(TargetSize(), 0);
  EXPECT_LE(TargetSize(), sent);
  EXPECT_TRUE(TargetIsPackagePrefix(TargetSize()));
}

// A progress sink that throws ends the transfer, as an exception out of any libcurl callback does; the
// attempt fails as a transfer fault (the policy is asked), not as a cancellation.
TEST_F(WebFileTest, AThrowingProgressSinkEndsTheAttempt) {
  auto retry = std::make_shared<RecordingRetry>(0);
  auto file = Open(PackageUrl(), retry);
  RecordingProgress progress;
  progress.onSet = [](unsigned) { throw std::runtime_error("the sink failed"); };
  Event cancel(false, false);
  EXPECT_NO_THROW(Download(*file, progress, cancel));
  ASSERT_EQ(retry->calls.size(), 1u);
  EXPECT_EQ(retry->calls[0].innermost, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
  EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::Transport));
  EXPECT_LT(TargetSize(), PackageSize);
}

TEST_F(WebFileTest, RedirectsAreFollowedToHttpsOnly) {
  auto followed = Open(PackageUrl("redirect-https"), std::make_shared<RecordingRetry>(0));
  EXPECT_EQ(followed->Size(), PackageSize);
  Download(*followed);
  EXPECT_TRUE(TargetIsPackage());

  auto retry = std::make_shared<RecordingRetry>(0);
  auto refused = Open(PackageUrl("redirect-http"), retry);
  EXPECT_EQ(refused->Size(), 0);
  EXPECT_EQ(Codes(refused->LastError), Refused(WebFileError::Transport));
  ASSERT_EQ(retry->calls.size(), 1u);
  EXPECT_EQ(retry->calls[0].innermost, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  for (const auto& request : rig.Requests()) EXPECT_EQ(request.listener, "https") << request.path;
}

// HTTPS only: an empty address, or one with another scheme, is refused before any request and without
// the policy; one without a scheme means https.
TEST_F(WebFileTest, OnlyHttpsAddressesAreAsked) {
  for (const std::string& url :
       {rig.HttpUrl("/files/package.pkg"), std::string("HTTP://127.0.0.1/package.pkg"),
        std::string("ftp://127.0.0.1/package.pkg"), "file://" + rig.Root() + "/package.pkg", std::string()}) {
    auto retry = std::make_shared<RecordingRetry>(5);
    auto file = Open(url, retry);
    EXPECT_EQ(Codes(file->LastError), (Chain{FileError::ReadError, Http::Errors::AddressError})) << url;
    EXPECT_EQ(file->Size(), 0) << url;
    EXPECT_TRUE(retry->calls.empty()) << url;
  }
  EXPECT_TRUE(rig.Requests().empty());
  auto schemeless = Open(PackageUrl().substr(std::string("https://").size()), std::make_shared<RecordingRetry>(0));
  EXPECT_EQ(schemeless->Size(), PackageSize);
  Download(*schemeless);
  EXPECT_TRUE(TargetIsPackage());
  for (const auto& request : rig.Requests()) EXPECT_EQ(request.listener, "https") << request.path;
}

// A probe's size is a decimal number up to 4 GiB; anything else fails the probe as a reply the server
// got wrong (and the policy is asked). Redirects end after ten.
TEST_F(WebFileTest, ProbedSizesAndRedirectsAreBounded) {
  for (const std::string length : {"99999999999999999999", "4294967297", "12abc"}) {
    auto retry = std::make_shared<RecordingRetry>(0);
    auto file = Open(PackageUrl("headlength:" + length), retry);
    EXPECT_EQ(file->Size(), 0) << length;
    EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::Transport)) << length;
    ASSERT_EQ(retry->calls.size(), 1u) << length;
    EXPECT_EQ(retry->calls[0].innermost,
              "The server announced a file size that is not a number or is above 4294967296 bytes");
  }
  // An encoded HEAD reply: the size is the total of the one-byte range, checked alike.
  for (const std::string total : {"99999999999999999999", "12abc"}) {
    auto retry = std::make_shared<RecordingRetry>(0);
    auto file = Open(PackageUrl("gzip-head,rangetotal:" + total), retry);
    EXPECT_EQ(file->Size(), 0) << total;
    ASSERT_EQ(retry->calls.size(), 1u) << total;
    EXPECT_EQ(retry->calls[0].innermost,
              "The server announced a file size that is not a number or is above 4294967296 bytes");
  }
  auto largest = Open(PackageUrl("headlength:4294967296"), std::make_shared<RecordingRetry>(0));
  EXPECT_EQ(largest->Size(), 4294967296LL);

  const std::size_t before = rig.Requests().size();
  auto retry = std::make_shared<RecordingRetry>(0);
  auto looping = Open(rig.Url("/loop/0"), retry);
  ASSERT_EQ(retry->calls.size(), 1u);
  EXPECT_EQ(retry->calls[0].innermost, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
  EXPECT_EQ(rig.Requests().size() - before, 11u) << "the request and ten redirects";
}

// A 200 counts only when it brings the whole file: a short page answered to the first request is never
// kept, so the next attempt starts from the first byte again and the package arrives exact.
TEST_F(WebFileTest, AShortWholeReplyIsNeverKept) {
  auto retry = std::make_shared<RecordingRetry>(5);
  auto file = Open(PackageUrl("page200:1"), retry);
  Download(*file);
  EXPECT_FALSE(file->HasError());
  EXPECT_TRUE(TargetIsPackage());
  ASSERT_EQ(retry->calls.size(), 1u);
  EXPECT_EQ(retry->calls[0].codes, (Chain{WebFileError::CantGetFile, WebFileError::Transport}));
  EXPECT_EQ(retry->calls[0].innermost,
            "Unusable reply from the server: status 200, announced length 46, 46 bytes "
            "received of the file's " +
                std::to_string(PackageSize));
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].status, 200);
  EXPECT_EQ(gets[1].range, RangeFrom(0));
}

// A 200 that ends short empties the target: the next attempt asks for the whole file, not for the
// rest after bytes of a reply that may belong to another file.
TEST_F(WebFileTest, AWholeReplyThatEndsShortEmptiesTheTarget) {
  auto retry = std::make_shared<RecordingRetry>(5);
  auto file = Open(PackageUrl("ignorerange,drop:1"), retry);
  Download(*file);
  EXPECT_FALSE(file->HasError());
  EXPECT_TRUE(TargetIsPackage());
  ASSERT_EQ(retry->calls.size(), 1u);
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 2u);
  for (const auto& get : gets) EXPECT_EQ(get.range, RangeFrom(0));
}

// A range of a file whose size is no longer the probed one: the bytes held belong to another version,
// so the target is emptied and the next attempt starts from the first byte.
TEST_F(WebFileTest, ARangeOfAChangedFileEmptiesTheTarget) {
  const long long held = 1LL << 20;
  Prefill(PackageBytes().substr(0, held));
  auto retry = std::make_shared<RecordingRetry>(5);
  auto file = Open(PackageUrl("newtotal:1"), retry);
  RecordingProgress progress;
  Event cancel(false, false);
  EXPECT_EQ(Download(*file, progress, cancel), PackageSize);
  EXPECT_FALSE(file->HasError());
  EXPECT_TRUE(TargetIsPackage());
  ASSERT_EQ(retry->calls.size(), 1u);
  EXPECT_EQ(retry->calls[0].innermost.rfind("Unusable reply from the server: status 206, announced length ", 0), 0u)
      << retry->calls[0].innermost;
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].range, RangeFrom(held));
  EXPECT_EQ(gets[1].range, RangeFrom(0));
}

// A server that answers JSON to every path: the reply is no part of the file, and the failure says so
// (status, announced length, bytes received, the probed size) instead of blaming the disk.
TEST_F(WebFileTest, AReplyThatIsNoPartOfTheFileIsNamed) {
  auto retry = std::make_shared<RecordingRetry>(0);
  auto file = Open(rig.Url("/json/package.pkg"), retry);
  ASSERT_GT(file->Size(), 0);
  Download(*file);
  EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::Transport));
  const std::string text = DownloadTest::InnermostText(file->LastError);
  EXPECT_EQ(text.rfind("Unusable reply from the server: status 200, announced length ", 0), 0u) << text;
  EXPECT_NE(text.find(" bytes received of the file's " + std::to_string(file->Size())), std::string::npos) << text;
  EXPECT_EQ(TargetSize(), 0);
}

// The redirect's own "Content-Length" (of its short body) says nothing about the file it points to.
TEST_F(WebFileTest, HeadersOfARedirectDoNotCarryOver) {
  auto file = Open(PackageUrl("redirect-https,nolength"), std::make_shared<RecordingRetry>(0));
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(file->Size(), 0);
  const auto requests = rig.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 302);
  EXPECT_EQ(requests[1].path, "/fault/nolength:1/package.pkg");
}

TEST_F(WebFileTest, CertificateOfAnotherCaIsRefused) {
  TestRigs::HttpsRig foreign(TestRigs::HttpsRig::Options{"127.0.0.1", true});
  foreign.AddFile("package.pkg", "data");
  auto retry = std::make_shared<RecordingRetry>(1);
  WebFile file(foreign.Url("/files/package.pkg"), TestRigs::HttpsRig::CaPath(),
               std::make_shared<Network::HttpProxySettings>(), retry);
  EXPECT_EQ(file.Size(), 0);
  EXPECT_EQ(Codes(file.LastError), Refused(WebFileError::Transport));
  EXPECT_EQ(retry->calls.size(), 2u);
  EXPECT_EQ(retry->calls[0].innermost, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
  EXPECT_TRUE(foreign.Requests().empty());
}

// An encoded HEAD reply: the size comes from a one-byte range request, whose byte is dropped (not
// written to standard output).
TEST_F(WebFileTest, EncodedHeadTakesTheSizeFromARangeRequest) {
  testing::internal::CaptureStdout();
  auto file = Open(PackageUrl("gzip-head"), std::make_shared<RecordingRetry>(0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(file->Size(), PackageSize);
  const auto requests = rig.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].range, "bytes=0-0");
  Download(*file);
  EXPECT_TRUE(TargetIsPackage());
}

TEST_F(WebFileTest, NoLengthMeansSizeZeroAndNothingToDownload) {
  auto file = Open(PackageUrl("nolength"), std::make_shared<RecordingRetry>(0));
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(file->Size(), 0);
  try {
    Download(*file);
    ADD_FAILURE() << "nothing thrown";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), WebFileError::Internal);
  }
  EXPECT_TRUE(Gets().empty());
}

// 404 on every request with the installer's policy: 21 probes, then the failure is recorded.
TEST_F(WebFileTest, MissingFileUsesUpTheInstallersRetries) {
  const std::string url = rig.Url("/files/missing.pkg");
  unsigned pauses = 0;
  auto retry = std::make_shared<UnattendedRetry>(20, 1000, [&pauses](unsigned) { ++pauses; });
  auto file = Open(url, retry);
  EXPECT_EQ(file->Size(), 0);
  EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::ResponseCode));
  EXPECT_STREQ(file->LastError.GetReason().GetAString("Url"), url.c_str());
  EXPECT_EQ(DownloadTest::InnermostText(file->LastError), "The server has returned response code '404'.");
  EXPECT_EQ(pauses, 20u);
  EXPECT_EQ(rig.Requests().size(), 21u);
}

// An address with a line break (one given on the command line) shows escaped in the refusal, which
// the installer logs and prints.
TEST_F(WebFileTest, AnAddressWithALineBreakShowsEscapedInTheRefusal) {
  const std::string url = rig.Url("/files/missing.pkg") + "?\n2026-01-01 00:00:00 FORGED";
  auto retry = std::make_shared<RecordingRetry>(0);
  auto file = Open(url, retry);
  ASSERT_TRUE(file->HasError());
  ASSERT_EQ(retry->calls.size(), 1u);
  const std::string escaped = rig.Url("/files/missing.pkg") + "?\\n2026-01-01 00:00:00 FORGED";
  EXPECT_EQ(retry->calls[0].url, escaped);
  EXPECT_STREQ(file->LastError.GetReason().GetAString("Url"), escaped.c_str());
  const std::string text = Common::ToUtf8(Common::FormatErrorMessage(file->LastError));
  for (const std::string& line : TestSupport::SplitLines(text)) EXPECT_NE(line.rfind("2026-01-01", 0), 0u) << text;
}

TEST_F(WebFileTest, CompleteTargetNeedsNoRequest) {
  Prefill(PackageBytes());
  auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0));
  RecordingProgress progress;
  Event cancel(false, false);
  EXPECT_EQ(Download(*file, progress, cancel), PackageSize);
  EXPECT_EQ(progress.Percents(), std::vector<unsigned>{100});
  EXPECT_EQ(rig.Requests().size(), 1u);  // the probe
}

TEST_F(WebFileTest, LargerTargetStartsOver) {
  Prefill(PackageBytes() + "junk at the end");
  auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0));
  EXPECT_EQ(Download(*file), PackageSize);
  EXPECT_TRUE(TargetIsPackage());
  ASSERT_EQ(Gets().size(), 1u);
  EXPECT_EQ(Gets()[0].range, RangeFrom(0));
}

TEST_F(WebFileTest, ThroughTinyproxyWithCredentials) {
  TestRigs::Tinyproxy proxy(rig.Port(), TestRigs::Tinyproxy::Login{"rig-user", "rig.pass-1"});
  auto record = std::make_shared<Network::HttpProxySettings>();
  record->host = "127.0.0.1";
  record->port = static_cast<std::uint16_t>(proxy.Port());
  record->login = "rig-user";
  record->password = "rig.pass-1";
  auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
  EXPECT_EQ(file->Size(), PackageSize);
  Download(*file);
  EXPECT_TRUE(TargetIsPackage());
  EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(rig.Port())), std::string::npos) << proxy.Log();

  record->password = "wrong";
  auto refused = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
  EXPECT_EQ(Codes(refused->LastError), Refused(WebFileError::Transport));
}

// The proxy gets login and password exactly as stored, ':' and placeholders included; a login
// without a password sends no credentials at all.
TEST_F(WebFileTest, ProxyCredentialsReachTheProxyUnchanged) {
  const std::string login = "us{1}er{0}", password = "pa:ss{1}w{0}rd:";
  TestRigs::ConnectProxy proxy(login, password);
  auto record = std::make_shared<Network::HttpProxySettings>();
  record->host = "127.0.0.1";
  record->port = static_cast<std::uint16_t>(proxy.Port());
  record->login = login;
  record->password = password;
  auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
  EXPECT_EQ(file->Size(), PackageSize);
  const auto accepted = proxy.Requests();
  ASSERT_FALSE(accepted.empty());
  EXPECT_EQ(accepted.back().login, login);
  EXPECT_EQ(accepted.back().password, password);
  EXPECT_EQ(accepted.back().status, 200);

  auto noPassword = std::make_shared<Network::HttpProxySettings>(*record);
  noPassword->password.clear();
  auto refused = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), noPassword);
  EXPECT_TRUE(refused->HasError());
  const auto requests = proxy.Requests();
  EXPECT_FALSE(requests.back().login);
  EXPECT_EQ(requests.back().status, 407);
}

// Every byte but letters and digits as '%' and two hexadecimal digits: the URL form of a text.
std::string PercentEncoded(const std::string& text) {
  std::string encoded;
  char hex[4];
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      encoded += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return encoded;
}

// Logins and passwords holding what libcurl would decode reach the proxy exactly as typed: stored in
// the registry (as the proxy window saves them) or given in the URL form of "https_proxy", for the
// download and for a service request.
TEST_F(WebFileTest, ProxyCredentialsArriveAsTyped) {
  for (const TestRigs::ProxyCredentials& c : TestRigs::ProxyCredentialCases()) {
    TestRigs::ConnectProxy proxy(c.login, c.password);
    const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
    for (const bool fromRegistry : {true, false}) {
      for (const bool download : {true, false}) {
        SCOPED_TRACE(std::string(c.login) + " / " + c.password + (fromRegistry ? " registry" : " environment") +
                     (download ? " download" : " service request"));
        RegistryTest::TempRoot root;
        std::optional<std::string> variable;
        if (fromRegistry) {
          for (const auto& [name, value] : std::vector<std::pair<const char16_t*, Common::RegVariant>>{
                   {Network::OverrideEnabledValue, std::uint32_t{1}},
                   {Network::OverrideHostValue, std::u16string(u"127.0.0.1")},
                   {Network::OverridePortValue, std::uint32_t(proxy.Port())},
                   {Network::OverrideLoginValue, Common::FromUtf8(c.login)},
                   {Network::OverridePasswordValue, Common::FromUtf8(c.password)}})
            ASSERT_TRUE(root.Write(Network::OverridesKey, name, value).IsSuccess());
        } else {
          variable = "http://" + PercentEncoded(c.login) + ":" + PercentEncoded(c.password) + "@" + address;
        }
        TestSupport::ScopedVariable https("https_proxy", variable);
        auto record = std::make_shared<Network::HttpProxySettings>();
        ASSERT_TRUE(Network::Detail::LoadGlobalHttpProxySettings(*record, root.View()));
        ASSERT_EQ(record->login, c.login);
        ASSERT_EQ(record->password, c.password);
        const std::size_t before = proxy.Requests().size();
        if (download) {
          auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
          EXPECT_EQ(file->Size(), PackageSize);
        } else {
          // 127.0.0.1 never goes through the proxy; its tunnel to port 443 may find nobody.
          try {
            (void)Http::Curl::GetFromService("https://127.0.0.2", TestRigs::HttpsRig::CaPath(), *record, {});
          } catch (const Common::Error&) {
          }
        }
        const auto requests = proxy.Requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests.back().login, c.login);
        EXPECT_EQ(requests.back().password, c.password);
        EXPECT_NE(requests.back().status, 407);
      }
    }
  }
}

// A proxy named as https:// is spoken to with TLS: a listener that never answers gets a ClientHello,
// never a CONNECT or the credentials in clear, and the error names the proxy and its variable only.
TEST_F(WebFileTest, AnHttpsProxyIsSpokenToWithTls) {
  for (const char* variable : {"https_proxy", "http_proxy"}) {
    SCOPED_TRACE(variable);
    TestRigs::ByteListener listener;
    const std::string address = "127.0.0.1:" + std::to_string(listener.Port());
    TestSupport::ScopedVariable https("https_proxy", std::nullopt);
    TestSupport::ScopedVariable chosen(variable, "https://alice:Pr0xyPW77@" + address);
    auto record = std::make_shared<Network::HttpProxySettings>();
    ASSERT_TRUE(Network::LoadSystemHttpProxySettings(*record));

    auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
    EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::Transport));
    const auto messages = listener.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& sent = messages[0];
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], '\x16');  // a TLS handshake record
    // Texts long enough that the handshake's random bytes do not hold them by chance.
    for (const char* clear : {"CONNECT", "Proxy-Authorization", "Pr0xyPW77", "alice"})
      EXPECT_EQ(sent.find(clear), std::string::npos) << clear;
    EXPECT_TRUE(rig.Requests().empty());

    const std::string text = Common::ToUtf8(Common::FormatErrorMessage(file->LastError));
    EXPECT_NE(text.find(address), std::string::npos) << text;
    EXPECT_NE(text.find(variable), std::string::npos) << text;
    EXPECT_EQ(text.find("Pr0xyPW77"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
  }
  // The proxy's certificate is checked against the system's trust store, not the package's CA: the
  // rig, trusted for the download, is no trusted proxy and is sent no request.
  TestSupport::ScopedVariable https("https_proxy", "https://alice:PW@127.0.0.1:" + std::to_string(rig.Port()));
  auto record = std::make_shared<Network::HttpProxySettings>();
  ASSERT_TRUE(Network::LoadSystemHttpProxySettings(*record));
  auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
  EXPECT_EQ(DownloadTest::InnermostText(file->LastError),
            "TLS with the HTTPS proxy 127.0.0.1:" + std::to_string(rig.Port()) + " (https_proxy) failed: " +
                curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
  EXPECT_TRUE(rig.Requests().empty());
}

// A proxy variable in another spelling: the scheme in any case or after a blank still means TLS to
// the proxy, and another scheme with a user part is not used at all (libcurl does not take the
// variable either). A plain listener stands in for the proxy, for the download and a service request.
TEST_F(WebFileTest, ProxyVariablesInOtherSpellingsNeverSendCredentialsInClear) {
  TestRigs::HttpsRig service(TestRigs::HttpsRig::Options{"127.0.0.2"});
  struct Case {
    const char* prefix;
    bool tls;  // else not used
  } cases[] = {
      {"HTTPS://", true}, {"Https://", true}, {" https://", true}, {"\thTTpS://", true},
      {"socks5://", false}, {" SOCKS5h://", false},
  };
  for (const Case& c : cases) {
    for (const char* variable : {"https_proxy", "http_proxy"}) {
      for (const bool download : {true, false}) {
        SCOPED_TRACE(std::string(variable) + "=" + c.prefix + (download ? " download" : " service request"));
        TestRigs::ByteListener listener;
        TestSupport::ScopedVariable https("https_proxy", std::nullopt);
        TestSupport::ScopedVariable chosen(
            variable, std::string(c.prefix) + "alice:Pr0xyPW77@127.0.0.1:" + std::to_string(listener.Port()) + " ");
        auto record = std::make_shared<Network::HttpProxySettings>();
        EXPECT_EQ(Network::LoadSystemHttpProxySettings(*record), c.tls);
        const std::size_t served = rig.Requests().size();
        if (download) {
          auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
          EXPECT_EQ(file->HasError(), c.tls);
          EXPECT_EQ(rig.Requests().size() > served, !c.tls) << "not used: the server is asked directly";
        } else {
          Http::TransportRequest request;
          try {
            (void)Http::Curl::GetFromService(service.Base(), TestRigs::HttpsRig::CaPath(), *record, request);
          } catch (const Common::Error&) {
            // port 443 of 127.0.0.2 when the proxy is not used; only what the listener got counts
          }
        }
        const auto messages = listener.Messages();
        if (!c.tls) {
          EXPECT_TRUE(messages.empty()) << messages.front();
          continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_FALSE(messages[0].empty());
        EXPECT_EQ(messages[0][0], '\x16');  // a TLS handshake record
        // Texts long enough that the handshake's random bytes do not hold them by chance.
        for (const char* clear : {"CONNECT", "Proxy-Authorization", "Pr0xyPW77", "alice"})
          EXPECT_EQ(messages[0].find(clear), std::string::npos) << clear;
      }
    }
  }
}

// A proxy that answers the CONNECT with 407 is named in the reason, by its address and variable,
// never with the credentials; its host is escaped.
TEST_F(WebFileTest, AProxyRefusingTheCredentialsIsNamed) {
  TestRigs::ConnectProxy proxy("rig-login", "rig-secret");
  const std::string port = std::to_string(proxy.Port());
  struct Case {
    std::string host, login, password, variable, reason;
  } cases[] = {
      {"127.0.0.1", "alice", "Wr0ng-PW", "", "The proxy 127.0.0.1:" + port + " refused the credentials (HTTP 407)"},
      {"127.0.0.1", "rig-login", "rig-secreT", "https_proxy",
       "The proxy 127.0.0.1:" + port + " (https_proxy) refused the credentials (HTTP 407)"},
      {"127.0.0.1", "alice", "", "", "The proxy 127.0.0.1:" + port + " asks for credentials (HTTP 407)"},
      // libcurl connects to what precedes '/': a host with a line separator still reaches the proxy;
      // "ą" (C4 85) stays a letter, never U+0085.
      {"127.0.0.1/#\xe2\x80\xa8" "2026-01-01\xc4\x85", "alice", "Wr0ng-PW", "http_proxy",
       "The proxy 127.0.0.1/#\\u20282026-01-01\xc4\x85:" + port +
           " (http_proxy) refused the credentials (HTTP 407)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto record = std::make_shared<Network::HttpProxySettings>();
    record->host = c.host;
    record->port = static_cast<std::uint16_t>(proxy.Port());
    record->login = c.login;
    record->password = c.password;
    record->variable = c.variable;
    auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
    EXPECT_EQ(Codes(file->LastError), Refused(WebFileError::Transport));
    EXPECT_EQ(DownloadTest::InnermostText(file->LastError), c.reason);
    EXPECT_EQ(proxy.Requests().back().status, 407);
    const std::string text = Common::ToUtf8(Common::FormatErrorMessage(file->LastError));
    for (const std::string& secret : {c.login, c.password}) {
      if (!secret.empty()) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
      }
    }
  }
  EXPECT_TRUE(rig.Requests().empty());
}

// A proxy URL pasted whole into the proxy window's host field (the registry's
// "Host", saved with only its blanks removed) carries a user part. libcurl takes the credentials from
// it; the refusal of the proxy must not quote them, nor may the host's password reach any error text.
TEST_F(WebFileTest, ARefusalNeverQuotesCredentialsInTheStoredHost) {
  TestRigs::ConnectProxy proxy("rig-login", "rig-secret");
  for (const std::u16string& host : {std::u16string(u"http://alice:H0stPw9@127.0.0.1"), std::u16string(u"alice:H0stPw9@127.0.0.1")}) {
    SCOPED_TRACE(Common::ToUtf8(host));
    RegistryTest::TempRoot root;
    for (const auto& [name, value] : std::vector<std::pair<const char16_t*, Common::RegVariant>>{
             {Network::OverrideEnabledValue, std::uint32_t{1}},
             {Network::OverrideHostValue, host},
             {Network::OverridePortValue, std::uint32_t(proxy.Port())}})
      ASSERT_TRUE(root.Write(Network::OverridesKey, name, value).IsSuccess());
    TestSupport::ScopedVariable https("https_proxy", std::nullopt);
    TestSupport::ScopedVariable http("http_proxy", std::nullopt);
    auto record = std::make_shared<Network::HttpProxySettings>();
    ASSERT_TRUE(Network::Detail::LoadGlobalHttpProxySettings(*record, root.View()));
    auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
    ASSERT_TRUE(file->HasError());
    const std::string text = Common::ToUtf8(Common::FormatErrorMessage(file->LastError));
    EXPECT_EQ(text.find("H0stPw9"), std::string::npos) << text;
  }
}

// Prefixes that are not ASCII blanks or a scheme's exact spelling hide the
// scheme, and the split at the last '@' then makes "<prefix>https://alice" the login: the password
// goes in clear to a proxy that was named as https://. Neither may happen: TLS or not used.
TEST_F(WebFileTest, ProxyVariablesWithAHiddenSchemeNeverSendCredentialsInClear) {
  for (const char* prefix : {"\xc2\xa0https://",  // a no-break space, as pasted from a web page
                             "\"https://",        // the quotes of a shell file, kept
                             "https:/", "xhttps://"}) {
    for (const bool download : {true, false}) {
      SCOPED_TRACE(std::string(prefix) + (download ? " download" : " service request"));
      // The download asks without credentials first: a proxy that answers 407 gets them in clear.
      TestRigs::ConnectProxy proxy("rig-login", "rig-secret");
      TestRigs::ByteListener listener;
      const int port = download ? proxy.Port() : listener.Port();
      TestSupport::ScopedVariable http("http_proxy", std::nullopt);
      TestSupport::ScopedVariable https("https_proxy",
                                        std::string(prefix) + "alice:Cl34rPw@127.0.0.1:" + std::to_string(port));
      auto record = std::make_shared<Network::HttpProxySettings>();
      try {
        (void)Network::LoadSystemHttpProxySettings(*record);
      } catch (const Common::Error&) {
        continue;  // refused: nothing is sent
      }
      if (download) {
        auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
        // The rig splits "user:password" at its first ':'.
        for (const auto& request : proxy.Requests())
          EXPECT_EQ(request.password.value_or("").find("Cl34rPw"), std::string::npos)
              << "login " << request.login.value_or("") << ", password " << request.password.value_or("");
      } else {
        try {
          (void)Http::Curl::GetFromService("https://127.0.0.2", TestRigs::HttpsRig::CaPath(), *record, {});
        } catch (const Common::Error&) {
        }
        for (const std::string& message : listener.Messages())
          EXPECT_EQ(message.find("Proxy-Authorization"), std::string::npos) << message;
      }
    }
  }
}

// The proxy's host as the refusal names it: libcurl connects to what precedes "/", so a host that
// carries a line separator (and no space, which libcurl refuses) still reaches the listener. Escaped,
// and read as UTF-8: "\xC4\x85" is "ą", not U+00C4 and the line break U+0085.
TEST_F(WebFileTest, AnHttpsProxyHostWithALineSeparatorShowsEscapedInTheRefusal) {
  const std::pair<std::string, std::string> hosts[] = {
      {"127.0.0.1/#\xe2\x80\xa8" "2026-01-01T00:00:00-FORGED", "127.0.0.1/#\\u20282026-01-01T00:00:00-FORGED"},
      {"127.0.0.1/#\xC4\x85\xC4\x9B" "[2J", "127.0.0.1/#\xC4\x85\xC4\x9B[2J"},
  };
  for (const auto& [host, shown] : hosts) {
    TestRigs::ByteListener listener;
    auto record = std::make_shared<Network::HttpProxySettings>();
    record->host = host;
    record->port = static_cast<std::uint16_t>(listener.Port());
    record->scheme = Network::HttpProxyScheme::Https;
    record->variable = "https_proxy";
    auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0), record);
    const std::string text = DownloadTest::InnermostText(file->LastError);
    EXPECT_EQ(text.rfind("TLS with the HTTPS proxy " + shown + ":" + std::to_string(listener.Port()) + " (https_proxy) failed: ", 0),
              0u) << text;
  }
}

TEST_F(WebFileTest, ReadsRangesAndPositions) {
  auto file = Open(PackageUrl(), std::make_shared<RecordingRetry>(0));
  std::string buffer(1000, '\0');
  std::size_t done = 0;
  EXPECT_EQ(file->Seek(5), 5);
  file->Read(&buffer[0], buffer.size(), done);
  EXPECT_EQ(done, 1000u);
  EXPECT_EQ(buffer, PackageBytes().substr(5, 1000));
  EXPECT_EQ(file->SeekRel(0), 1005);
  EXPECT_EQ(Gets().back().range, "bytes=5-1004");
  // The last bytes: the read is cut at the end.
  EXPECT_EQ(file->SeekEnd(-10), PackageSize - 10);
  file->Read(&buffer[0], buffer.size(), done);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(buffer.substr(0, 10), PackageBytes().substr(PackageSize - 10));
  // At or past the end, or nothing asked: nothing read and no request.
  const std::size_t requests = rig.Requests().size();
  file->Read(&buffer[0], buffer.size(), done);
  EXPECT_EQ(done, 0u);
  file->Seek(PackageSize + 5);
  file->Read(&buffer[0], buffer.size(), done);
  EXPECT_EQ(done, 0u);
  file->Seek(0);
  file->Read(&buffer[0], 0, done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(rig.Requests().size(), requests);
  EXPECT_FALSE(file->HasError());
}

}  // namespace
}  // namespace EnterpriseInstaller
