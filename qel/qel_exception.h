#ifndef QEL_QEL_EXCEPTION_H
#define QEL_QEL_EXCEPTION_H

// The caller's side of the flat interface: an error object returned by a `qel_*` function as an
// exception.

#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "qel/qel.h"

namespace Qel {

class Error : public std::exception {
 public:
  // Copies code, texts (null as empty), HTTP status and context; context items with a null key or value
  // are left out, and a later item replaces an earlier one of the same key.
  explicit Error(const qel_error_t* error);

  const char* what() const noexcept override { return message_.c_str(); }

  unsigned Code() const { return code_; }
  const std::string& Message() const { return message_; }
  const std::string& Domain() const { return domain_; }
  const std::string& CodeString() const { return codeString_; }
  unsigned HttpStatus() const { return httpStatus_; }
  const std::map<std::string, std::string>& Context() const { return context_; }

 private:
  std::uint32_t code_;
  std::string message_;
  std::string domain_;
  std::string codeString_;
  std::uint32_t httpStatus_;
  std::map<std::string, std::string> context_;
};

namespace Detail {

// Null does nothing; otherwise the object is always released, and a non-zero code is thrown as `Error`.
void ThrowIfError(qel_error_t* error);

}  // namespace Detail
}  // namespace Qel

#endif
