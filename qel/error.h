#ifndef QEL_ERROR_H
#define QEL_ERROR_H

// Errors of the client library: codes and texts, the library's exception and the error objects of the
// flat interface.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel/qel.h"

// The context of an error object: its own copy of the map, and items pointing into it in key order.
struct qel_err_context {
  std::map<std::string, std::string> map;
  std::vector<qel_err_context_item_t> items;

  static std::vector<qel_err_context_item_t> BuildItems(const std::map<std::string, std::string>& map);
};

namespace Qel {

struct QelResponse;

// Text of a library error code; empty for 13, 14, 16 and codes above 16.
const char* GetText(unsigned code);

// Library code of an HTTP status.
unsigned HttpCodeToError(unsigned status);

struct QelErrorDeleter {
  void operator()(qel_error_t* error) const { qel_error_free(error); }
};
using QelErrorPtr = std::unique_ptr<qel_error_t, QelErrorDeleter>;

// The library's exception.
class QelErrorException : public std::exception {
 public:
  // What a failed HTTP exchange tells beyond the code.
  struct Details {
    std::string request;  // method, a blank, the URL
    std::uint32_t httpStatus = 0;
    std::string message;  // the reply body
    std::string domain;
    std::string codeString;
    std::string debugMessage;
    std::int64_t retryAfterMs = 0;
    std::map<std::string, std::string> context;
  };

  // An empty message takes the code's text.
  QelErrorException(unsigned code, const std::string& message);
  // A failure of an HTTP exchange; its text lists every detail.
  QelErrorException(unsigned code, Details details);
  // A reply with a failing status: the code of the status, the reply body as message, and what an error
  // reply declared as JSON says (ParseErrorResponse).
  explicit QelErrorException(const QelResponse& response);

  const char* what() const noexcept override { return what_.c_str(); }

  unsigned Code() const { return code_; }
  const std::string& Request() const { return request_; }
  unsigned HttpStatus() const { return httpStatus_; }
  const std::string& Message() const { return message_; }
  const std::string& Domain() const { return domain_; }
  const std::string& CodeString() const { return codeString_; }
  const std::string& DebugMessage() const { return debugMessage_; }
  std::int64_t RetryAfterMs() const { return retryAfterMs_; }
  const std::map<std::string, std::string>& Context() const { return context_; }

  // Domain "AGENT_CORE" with code string "DEPENDENCY_ERROR": the agent core's own upstream refused, so a
  // new token of this client would not help.
  bool IsVossikDependencyError() const { return domain_ == "AGENT_CORE" && codeString_ == "DEPENDENCY_ERROR"; }

  // A new error object; domain "AGENT_CORE" with code "AGENT_NOT_REGISTERED" becomes code 14.
  QelErrorPtr ToQelError() const;

 private:
  std::uint32_t code_;
  std::string request_;
  std::uint32_t httpStatus_ = 0;
  std::string message_;
  std::string domain_;
  std::string codeString_;
  std::string debugMessage_;
  std::int64_t retryAfterMs_ = 0;
  std::map<std::string, std::string> context_;
  std::string what_;
};

// A new error object with the code, HTTP status 0 and the code's text (always a string, maybe empty).
qel_error_t* MakeSimpleError(unsigned code);
// The same with a copy of the message (null stays null).
qel_error_t* MakeError(unsigned code, const char* message);

// Runs the operation; null when it returns, else an error object for what it threw (logged at error
// level). Anything that is not a standard exception passes through.
qel_error_t* HandleErrors(const std::function<void()>& operation);

}  // namespace Qel

#endif
