/*
 * Pins down how a failure changes form on its way out of the library. A status or a thrown
 * exception gets a numeric code, HandleErrors or ToQelError turns the exception into a C error
 * object, and ThrowIfError turns that object back into a C++ exception for the caller. The tests
 * follow this path in order: code texts and status mapping first, then the exception's text and
 * object, then the logged line, then the way back. They also fix who frees the object and which
 * fields may be null.
 */
#include "qel/error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/qel_exception.h"
#include "tests/qel/log_capture.h"

namespace {

using Qel::QelErrorException;

// The position in the list is the code, so a new text must go in at its own index. Codes 13, 14,
// 16 and 17 have an empty text. The wording is compared letter by letter, so a changed text in the
// library has to be changed here too.
TEST(QelErrorCodes, TextsOfEveryCode) {
  const std::vector<std::string> texts = {
      "No error",
      "A null pointer was passed as an argument",
      "Not enough memory",
      "Connection error",
      "Server returned an incorrect response",
      "Incorrect credentials",
      "Invalid argument is provided",
      "Internal error has occured",
      "Method is not implemented yet",
      "Token signature is invalid",
      "Token's verification failed",
      "Passed buffer is too small",
      "Operation was aborted by from client's side",
      "",
      "",
      "Internal server error has occured",
      "",
      "",
  };
  for (unsigned code = 0; code < texts.size(); ++code) {
    EXPECT_EQ(Qel::GetText(code), texts[code]) << "code " << code;
    qel_error_t* error = Qel::MakeSimpleError(code);
    // Stops the test here because the next line compares the pointer with a std::string, which
    // must not be done with null.
    ASSERT_NE(error->message, nullptr) << "code " << code << ": an empty text is still a string";
    EXPECT_EQ(error->message, texts[code]);
    EXPECT_EQ(error->code, code);
    EXPECT_EQ(error->http_status, 0u);
    EXPECT_EQ(error->domain, nullptr);
    EXPECT_EQ(error->error_code, nullptr);
    EXPECT_EQ(error->debug_message, nullptr);
    EXPECT_EQ(error->context, nullptr);
    EXPECT_TRUE(qel_error_free(error));
  }
  // A code far past the table still yields an empty string, not null, so callers can print the
  // result unchecked.
  EXPECT_STREQ(Qel::GetText(0xFFFFFFFFu), "");
}

// The edges of each range: 2xx is success (0), anything below 200 and 3xx is an incorrect response
// (4), 401 and 403 are credentials (5), other 4xx give 16, and 500 upwards gives 15 with no upper
// limit, as 999 shows. Status 0 falls in the lowest range and gives 4.
TEST(QelErrorCodes, HttpStatuses) {
  const std::vector<std::pair<unsigned, unsigned>> cases = {
      {200, 0}, {204, 0},  {299, 0},  {100, 4},  {199, 4},  {302, 4},  {399, 4},  {400, 16}, {401, 5}, {402, 16},
      {403, 5}, {404, 16}, {429, 16}, {499, 16}, {500, 15}, {501, 15}, {599, 15}, {999, 15}, {0, 4},
  };
  for (const auto& [status, code] : cases) EXPECT_EQ(Qel::HttpCodeToError(status), code) << "status " << status;
}

// An empty message is replaced by the text of the code, while a message of its own is kept as
// given.
TEST(QelErrorException, EmptyMessageTakesTheCodesText) {
  const QelErrorException error(11, "");
  EXPECT_EQ(error.Message(), "Passed buffer is too small");
  EXPECT_STREQ(error.what(), "\n\tError Code: 11\n\tDescription: Passed buffer is too small");
  EXPECT_EQ(error.HttpStatus(), 0u);
  EXPECT_EQ(error.RetryAfterMs(), 0);
  EXPECT_TRUE(error.Domain().empty() && error.CodeString().empty() && error.Request().empty());

  const QelErrorException own(3, "socket gone");
  EXPECT_STREQ(own.what(), "\n\tError Code: 3\n\tDescription: socket gone");
}

// Builds the exception as a server reply would: the code is derived from the status, so 503 gives
// 15 and 404 gives 16, and the message holds the reply body.
QelErrorException FromReply(unsigned status, const std::string& domain, const std::string& code,
                            std::map<std::string, std::string> context = {}) {
  QelErrorException::Details details;
  details.request = "GET /api/agent/v1/id";
  details.httpStatus = status;
  details.message = "{\"reply\":1}";
  details.domain = domain;
  details.codeString = code;
  details.debugMessage = "trace";
  details.retryAfterMs = 3000;
  details.context = std::move(context);
  return QelErrorException(Qel::HttpCodeToError(status), details);
}

TEST(QelErrorException, ReplyDetailsInTextAndErrorObject) {
  const QelErrorException error = FromReply(503, "AGENT_CORE", "BUSY", {{"b", "2"}, {"a", "1"}});
  EXPECT_STREQ(error.what(),
               "\n\tError Code: 15\n\tDomain: AGENT_CORE\n\tCode: BUSY\n\tURL: GET /api/agent/v1/id"
               "\n\tHTTP Status: 503\n\tBody: {\"reply\":1}\n\tDebug Message: trace");
  // The smart pointer owns the object, and the context read from it below is not freed separately.
  Qel::QelErrorPtr object = error.ToQelError();
  EXPECT_EQ(object->code, 15u);
  EXPECT_EQ(object->http_status, 503u);
  EXPECT_STREQ(object->message, "{\"reply\":1}");
  EXPECT_STREQ(object->domain, "AGENT_CORE");
  EXPECT_STREQ(object->error_code, "BUSY");
  EXPECT_STREQ(object->debug_message, "trace");

  const qel_err_context_t* context = qel_error_get_context(object.get());
  ASSERT_EQ(qel_error_context_size(context), 2u);
  // The pairs were given as b, a; std::map sorts them, so index 0 is a.
  EXPECT_STREQ(qel_error_context_at(context, 0)->key, "a") << "items in key order";
  EXPECT_STREQ(qel_error_context_at(context, 0)->value, "1");
  EXPECT_STREQ(qel_error_context_at(context, 1)->key, "b");
  // An index equal to the size gives null, and the accessors accept a null context or error.
  EXPECT_EQ(qel_error_context_at(context, 2), nullptr);
  EXPECT_EQ(qel_error_context_at(nullptr, 0), nullptr);
  EXPECT_EQ(qel_error_context_size(nullptr), 0u);
  EXPECT_EQ(qel_error_get_context(nullptr), nullptr);
}

// The text, which the library logs, shows a reply's line breaks escaped; the error object keeps the
// reply as sent.
TEST(QelErrorException, ReplyLineBreaksStayInsideTheirLineOfTheText) {
  QelErrorException::Details details;
  details.request = "GET /api/agent/v1/id";
  details.httpStatus = 500;
  details.message = "x\n2026-01-01 00:00:00 FORGED-BODY";
  details.domain = "D\r\n2026-01-01 00:00:00 FORGED-DOMAIN";
  details.codeString = "C\xE2\x80\xA8";
  details.debugMessage = "m\x1B[2J";
  const QelErrorException error(Qel::HttpCodeToError(500), details);
  EXPECT_STREQ(error.what(),
               "\n\tError Code: 15\n\tDomain: D\\r\\n2026-01-01 00:00:00 FORGED-DOMAIN\n\tCode: C\\u2028"
               "\n\tURL: GET /api/agent/v1/id\n\tHTTP Status: 500\n\tBody: x\\n2026-01-01 00:00:00 FORGED-BODY"
               "\n\tDebug Message: m\\x1B[2J");
  EXPECT_STREQ(error.ToQelError()->message, "x\n2026-01-01 00:00:00 FORGED-BODY");
}

// Code 14 needs both the domain and the code string to match exactly, including case. It then
// replaces the code derived from the status: 500 alone would give 15, yet the second case expects
// 14. The HTTP status itself is kept.
TEST(QelErrorException, AgentNotRegisteredBecomesCode14) {
  struct Case {
    unsigned status;
    const char* domain;
    const char* code;
    unsigned expected;
  };
  for (const Case& c : std::vector<Case>{{404, "AGENT_CORE", "AGENT_NOT_REGISTERED", 14},
                                         {500, "AGENT_CORE", "AGENT_NOT_REGISTERED", 14},
                                         {404, "AGENT_CORE", "NOT_FOUND", 16},
                                         {404, "OTHER", "AGENT_NOT_REGISTERED", 16},
                                         {404, "agent_core", "AGENT_NOT_REGISTERED", 16}}) {
    Qel::QelErrorPtr object = FromReply(c.status, c.domain, c.code).ToQelError();
    EXPECT_EQ(object->code, c.expected) << c.domain << "/" << c.code;
    EXPECT_EQ(object->http_status, c.status);
  }
}

// Optional fields that are empty turn into null, so C callers must check them before reading.
// Freeing null is allowed and returns false.
TEST(QelErrorException, EmptyFieldsBecomeNullPointers) {
  Qel::QelErrorPtr object = QelErrorException(7, "broken").ToQelError();
  EXPECT_STREQ(object->message, "broken");
  EXPECT_EQ(object->domain, nullptr);
  EXPECT_EQ(object->error_code, nullptr);
  EXPECT_EQ(object->debug_message, nullptr);
  EXPECT_EQ(object->context, nullptr);
  EXPECT_FALSE(qel_error_free(nullptr));
}

TEST(HandleErrors, EachKindOfFailure) {
  LogCapture log(QEL_LOG_ERR);
  struct Case {
    std::function<void()> operation;
    unsigned code;
    std::string message;
    std::string line;
  };
  // The type of exception picks the code: invalid_argument gives 6, while out_of_range, also a
  // logic_error, gives 7 like other standard exceptions. For bad_alloc the object carries the text
  // of code 2, and what() appears only in the log line.
  const std::vector<Case> cases = {
      {[] { throw QelErrorException(5, ""); }, 5, "Incorrect credentials",
       "level=err; message=qel error: \n\tError Code: 5\n\tDescription: Incorrect credentials"},
      {[] { throw std::bad_alloc(); }, 2, "Not enough memory",
       "level=err; message=allocation has failed: std::bad_alloc"},
      {[] { throw std::invalid_argument("x"); }, 6, "x", "level=err; message=internal error has occurred: x"},
      {[] { throw std::out_of_range("r"); }, 7, "r", "level=err; message=internal error has occurred: r"},
      {[] { throw std::runtime_error("y"); }, 7, "y", "level=err; message=internal error has occurred: y"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, because the comparison below also requires that exactly one line was
    // logged.
    log.lines.clear();
    qel_error_t* error = Qel::HandleErrors(c.operation);
    ASSERT_NE(error, nullptr) << c.message;
    EXPECT_EQ(error->code, c.code);
    EXPECT_STREQ(error->message, c.message.c_str());
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
    qel_error_free(error);
  }
  log.lines.clear();
  EXPECT_EQ(Qel::HandleErrors([] {}), nullptr);
  EXPECT_TRUE(log.lines.empty());
  // An exception of another type passes straight through HandleErrors to the caller.
  EXPECT_THROW(Qel::HandleErrors([] { throw 42; }), int) << "only standard exceptions are caught";
}

TEST(QelError, ThrowIfErrorKeepsCodeTextAndContext) {
  Qel::Detail::ThrowIfError(nullptr);
  Qel::Detail::ThrowIfError(Qel::MakeSimpleError(0));  // released, nothing thrown (leak check sees it)

  try {
    // release() hands the object over to ThrowIfError, which frees it; keeping ownership here
    // would free it twice.
    Qel::Detail::ThrowIfError(
        FromReply(404, "AGENT_CORE", "NOT_FOUND", {{"unit", "x"}, {"id", "7"}}).ToQelError().release());
    FAIL() << "nothing thrown";
  } catch (const Qel::Error& e) {
    EXPECT_EQ(e.Code(), 16u);
    EXPECT_STREQ(e.what(), "{\"reply\":1}");
    EXPECT_EQ(e.Domain(), "AGENT_CORE");
    EXPECT_EQ(e.CodeString(), "NOT_FOUND");
    EXPECT_EQ(e.HttpStatus(), 404u);
    EXPECT_EQ(e.Context(), (std::map<std::string, std::string>{{"id", "7"}, {"unit", "x"}}));
  }

  try {
    Qel::Detail::ThrowIfError(Qel::MakeError(6, nullptr));
    FAIL() << "nothing thrown";
  } catch (const Qel::Error& e) {
    EXPECT_EQ(e.Code(), 6u);
    EXPECT_STREQ(e.what(), "") << "a null message reads as empty";
    EXPECT_TRUE(e.Context().empty());
  }
}

TEST(QelError, ContextItemsWithNullTextsAreLeftOut) {
  // Items are stored in key order, so index 0 is a, 1 is b and 2 is c.
  Qel::QelErrorPtr object = FromReply(400, "D", "C", {{"a", "1"}, {"b", "2"}, {"c", "3"}}).ToQelError();
  // A context as a foreign producer could fill it: null texts, and a key repeated.
  object->context->items[0].value = nullptr;
  // Now two items have the key c, with values 2 and 3, and the one at index 2 is expected to
  // remain.
  object->context->items[1].key = "c";
  // Takes a plain pointer and leaves ownership with the smart pointer, unlike ThrowIfError.
  const Qel::Error error(object.get());
  EXPECT_EQ(error.Context(), (std::map<std::string, std::string>{{"c", "3"}}))
      << "the later item of a repeated key wins";
}

}  // namespace
