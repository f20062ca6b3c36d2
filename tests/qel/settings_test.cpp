#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qel/error.h"
#include "qel/log.h"
#include "qel/request.h"
#include "qel/text_copy.h"
#include "tests/qel/log_capture.h"

namespace {

TEST(QelSettings, Defaults) {
  const Qel::Settings settings;
  EXPECT_TRUE(settings.homePath.empty() && settings.socketPath.empty() && settings.unitName.empty());
  EXPECT_TRUE(settings.verifyPeer);
  EXPECT_EQ(settings.logCallback, nullptr);
  EXPECT_EQ(settings.poolCapacity, 32);
  EXPECT_EQ(settings.customRetryPolicy.budgetMs, 0);
  EXPECT_EQ(settings.defaultRetryPolicy.budgetMs, 15000);
  EXPECT_FALSE(settings.defaultRetryPolicy.decision);
  EXPECT_EQ(settings.logLevel, QEL_LOG_ERR);
  EXPECT_EQ(settings.requestTimeoutMs, 0);
  EXPECT_EQ(settings.agentCoreConnectTimeoutMs, 10000);
  EXPECT_EQ(settings.agentCoreLowSpeedTimeS, 60);
}

TEST(QelLog, DefaultsWriteOnlyErrorsToStandardOutput) {
  testing::internal::CaptureStdout();
  Qel::Log(QEL_LOG_WARN, "warn");
  Qel::Log(QEL_LOG_INFO, "info");
  Qel::Log(QEL_LOG_DEBUG, "debug");
  Qel::Log(-1, "negative");
  Qel::Log(QEL_LOG_ERR, "code ", 7, ", flag ", true, ", text ", std::string("x"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "level=err; message=code 7, flag 1, text x\n");
}

TEST(QelLog, LevelsPrefixesAndCallback) {
  LogCapture log(QEL_LOG_INFO);
  int value = 0;
  Qel::Log(QEL_LOG_ERR, "e");
  Qel::Log(QEL_LOG_WARN, "w");
  Qel::Log(QEL_LOG_INFO, "i ", static_cast<const void*>(&value));
  Qel::Log(QEL_LOG_DEBUG, "d");
  Qel::Log(-1, "n");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "level=err; message=e");
  EXPECT_EQ(log.lines[1], "level=warn; message=w");
  EXPECT_EQ(log.lines[2].rfind("level=inf; message=i 0x", 0), 0u) << "pointers in hexadecimal: " << log.lines[2];

  log.lines.clear();
  Qel::GlobalSettings.logLevel = QEL_LOG_DEBUG;
  Qel::Log(QEL_LOG_DEBUG, "d");
  EXPECT_EQ(log.lines, std::vector<std::string>{"level=dbg; message=d"});
}

TEST(CopyStringToBuffer, SizesAndNullPointers) {
  struct Case {
    std::size_t size;
    bool nullBuffer;
    unsigned code;  // 0: copied
  };
  for (const Case& c : std::vector<Case>{{5, false, 0}, {64, false, 0}, {4, false, 11}, {0, true, 11}, {5, true, 1}}) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    std::size_t needed = 0;
    unsigned code = 0;
    try {
      Qel::CopyStringToBuffer("abcd", c.nullBuffer ? nullptr : buffer, c.size, &needed);
    } catch (const Qel::QelErrorException& e) {
      code = e.Code();
      EXPECT_EQ(e.Message(), Qel::GetText(code));
    }
    EXPECT_EQ(code, c.code) << "size " << c.size;
    EXPECT_EQ(needed, 5u) << "the needed size is set first";
    if (code == 0) {
      EXPECT_STREQ(buffer, "abcd");
    } else {
      EXPECT_EQ(buffer[0], '#') << "the buffer is untouched on failure";
    }
  }
}

TEST(CopyStringToBuffer, NullNeededSizeIsErrorOne) {
  char buffer[8];
  try {
    Qel::CopyStringToBuffer("abcd", buffer, sizeof buffer, nullptr);
    FAIL() << "nothing thrown";
  } catch (const Qel::QelErrorException& e) {
    EXPECT_EQ(e.Code(), 1u);
  }
}

TEST(NewCString, CopiesUpToTheFirstNul) {
  for (const std::string& text : {std::string(), std::string("abc"), std::string("ab\0cd", 5)}) {
    char* copy = Qel::NewCString(text);
    EXPECT_STREQ(copy, text.c_str());
    delete[] copy;
  }
}

TEST(RequestHeaders, AuthorizationAndExpectTests) {
  Qel::QelRequest request;
  EXPECT_TRUE(Qel::AuthHeaderIsNotSet(&request));
  EXPECT_TRUE(Qel::ExpectHeaderIsNotSet(&request));
  EXPECT_TRUE(Qel::AuthHeaderIsNotSet(nullptr));

  request.headers = {"authorization: Bearer x", "Authorization-Extra: y", "Authorization", "Content-Type: a/b"};
  EXPECT_TRUE(Qel::AuthHeaderIsNotSet(&request)) << "case-sensitive, and the colon is part of the prefix";
  request.headers.push_back("Authorization: Bearer z");
  EXPECT_FALSE(Qel::AuthHeaderIsNotSet(&request));

  EXPECT_EQ(Qel::HttpRequestSetHeader(&request, "Expect", ""), nullptr);
  EXPECT_EQ(request.headers.back(), "Expect: ");
  EXPECT_FALSE(Qel::ExpectHeaderIsNotSet(&request));

  EXPECT_EQ(Qel::HttpRequestSetHeader(&request, "Authorization", "Basic q"), nullptr);
  EXPECT_EQ(request.headers.back(), "Authorization: Basic q");
  EXPECT_EQ(request.headers[4], "Authorization: Bearer z") << "an earlier line of the same name stays";

  for (qel_error_t* error :
       {Qel::HttpRequestSetHeader(nullptr, "A", "b"), Qel::HttpRequestSetHeader(&request, nullptr, "b")}) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, 1u);
    qel_error_free(error);
  }
}

TEST(ProxyRecord, OneBlockWithTheThreeTextsBehindThePointers) {
  qel_http_proxy_t* proxy = qel_proxy_alloc("http://p:3128", nullptr, "localhost,.lan");
  const char* block = reinterpret_cast<const char*>(proxy);
  EXPECT_EQ(proxy->http, block + sizeof(qel_http_proxy_t));
  EXPECT_STREQ(proxy->http, "http://p:3128");
  EXPECT_EQ(proxy->https, proxy->http + std::strlen(proxy->http) + 1);
  EXPECT_STREQ(proxy->https, "");
  EXPECT_EQ(proxy->no_proxy, proxy->https + 1);
  EXPECT_STREQ(proxy->no_proxy, "localhost,.lan");
  delete[] reinterpret_cast<char*>(proxy);
}

TEST(KeyPairFree, NullIsErrorOne) {
  qel_error_t* error = qel_keypair_free(nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 1u);
  EXPECT_STREQ(error->message, "A null pointer was passed as an argument");
  qel_error_free(error);
}

}  // namespace
