/*
 * Turns failures inside the library into error objects that callers of the C interface can read
 * and free. A thrown QelErrorException is caught in HandleErrors and copied field by field by
 * ToQelError, while other standard exceptions become objects through MakeSimpleError or MakeError.
 * An object stays in a QelErrorPtr while it is being filled and is released only when complete;
 * from then on the caller owns it and ends it with qel_error_free. The context accessors hand out
 * pointers into that object, so they are valid only until it is freed.
 */
#include "qel/error.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/common/outside_text.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "qel/log.h"
#include "qel/text_copy.h"

// The items hold pointers into the strings of the map passed in, not copies, so it must be a map
// that outlives them and whose entries are not changed or erased afterwards.
std::vector<qel_err_context_item_t> qel_err_context::BuildItems(const std::map<std::string, std::string>& map) {
  std::vector<qel_err_context_item_t> items;
  items.reserve(map.size());
  for (const auto& [key, value] : map) items.push_back({key.c_str(), value.c_str()});
  return items;
}

extern "C" {

// The texts are arrays and need delete[], while the context is a single object. Fields that were
// not set are null, which both forms of delete accept, so a partly filled error can be freed too.
bool qel_error_free(qel_error_t* error) {
  if (!error) return false;
  delete error->context;
  delete[] error->message;
  delete[] error->domain;
  delete[] error->error_code;
  delete[] error->debug_message;
  delete error;
  return true;
}

qel_err_context_t* qel_error_get_context(const qel_error_t* error) { return error ? error->context : nullptr; }

size_t qel_error_context_size(const qel_err_context_t* context) { return context ? context->items.size() : 0; }

// Valid indexes end one below the size: with two items, 0 and 1 give an item and 2 gives null.
const qel_err_context_item_t* qel_error_context_at(const qel_err_context_t* context, size_t index) {
  if (!context || index >= context->items.size()) return nullptr;
  return &context->items[index];
}

}  // extern "C"

namespace Qel {

// The code is the index into the table, so the empty entries must stay to hold the later texts in
// place. Dropping the one at 13 would move "Internal server error has occured" from 15 to 14.
const char* GetText(unsigned code) {
  static const char* const texts[] = {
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
  };
  return code < sizeof texts / sizeof texts[0] ? texts[code] : "";
}

// The order of the tests matters: 401 and 403 must be picked out before the general test for 400
// and above. So 503 is a server error, 403 a credentials error and 404 a client error, while 302
// or 0 falls through to a bad response.
unsigned HttpCodeToError(unsigned status) {
  if (status >= 500) return QEL_ERROR_SERVER;
  if (status == 401 || status == 403) return QEL_ERROR_CREDENTIALS;
  if (status >= 400) return QEL_ERROR_CLIENT;
  if (status >= 200 && status <= 299) return QEL_ERROR_NONE;
  return QEL_ERROR_BAD_RESPONSE;
}

QelErrorException::QelErrorException(unsigned code, const std::string& message)
    : code_(code), message_(message.empty() ? GetText(code) : message) {
  // The text is logged: a message may quote a reply (the agent core's status, an unreadable body).
  what_ = "\n\tError Code: " + std::to_string(code_) + "\n\tDescription: " + Common::EscapeOutsideText(message_);
}

QelErrorException::QelErrorException(unsigned code, Details details)
    : code_(code),
      request_(std::move(details.request)),
      httpStatus_(details.httpStatus),
      message_(std::move(details.message)),
      domain_(std::move(details.domain)),
      codeString_(std::move(details.codeString)),
      debugMessage_(std::move(details.debugMessage)),
      retryAfterMs_(details.retryAfterMs),
      context_(std::move(details.context)) {
  // The text is logged: the reply's fields stay inside their own lines (the fields keep them as sent).
  using Common::EscapeOutsideText;
  // Built from the members, because the strings of the details have been moved away by now. The
  // password is masked in the request as it was sent, before escaping can alter it, and request_
  // itself is left unchanged.
  what_ = "\n\tError Code: " + std::to_string(code_) + "\n\tDomain: " + EscapeOutsideText(domain_) +
          "\n\tCode: " + EscapeOutsideText(codeString_) + "\n\tURL: " + EscapeOutsideText(CurlShared::MaskUserInfoPassword(request_)) +
          "\n\tHTTP Status: " + std::to_string(httpStatus_) + "\n\tBody: " + EscapeOutsideText(message_) +
          "\n\tDebug Message: " + EscapeOutsideText(debugMessage_);
}

namespace {

// An empty text becomes null in the C object, so its readers must expect null there.
char* CopyOrNull(const std::string& text) { return text.empty() ? nullptr : NewCString(text); }

// The new object owns nothing yet, so a failed string copy leaks nothing.
QelErrorPtr NewError(unsigned code) {
  // The braces value-initialise the object, so pointers not set yet are null and the deleter can
  // run at any stage of filling.
  QelErrorPtr error(new qel_error_t{});
  error->code = code;
  return error;
}

}  // namespace

QelErrorPtr QelErrorException::ToQelError() const {
  QelErrorPtr error = NewError(code_);
  error->http_status = httpStatus_;
  // Overrides the code derived from the HTTP status: such a reply with status 404 leaves here as
  // not registered, not as a client error. Code() of the exception keeps the old value.
  if (domain_ == "AGENT_CORE" && codeString_ == "AGENT_NOT_REGISTERED") error->code = QEL_ERROR_NOT_REGISTERED;
  error->message = CopyOrNull(message_);
  error->domain = CopyOrNull(domain_);
  error->error_code = CopyOrNull(codeString_);
  error->debug_message = CopyOrNull(debugMessage_);
  if (!context_.empty()) {
    auto context = std::make_unique<qel_err_context_t>();
    context->map = context_;
    // The items must point into the object's own copy of the map, since context_ ends with the
    // exception. The map is not changed after this.
    context->items = qel_err_context_t::BuildItems(context->map);
    error->context = context.release();
  }
  return error;
}

qel_error_t* MakeSimpleError(unsigned code) {
  QelErrorPtr error = NewError(code);
  // Every text of the table fits.
  error->message = new char[64];
  // strncpy writes at most 63 bytes and fills the unused ones with zeros; the last byte lies
  // outside that count and is set separately. A code without a text gives an empty string here,
  // not null.
  std::strncpy(error->message, GetText(code), 63);
  error->message[63] = '\0';
  return error.release();
}

qel_error_t* MakeError(unsigned code, const char* message) {
  QelErrorPtr error = NewError(code);
  if (message) error->message = NewCString(message);
  return error.release();
}

// The handlers run from special to general: bad_alloc and invalid_argument are standard exceptions
// too, and the last handler would take them if it came first. A plain std::runtime_error therefore
// ends as an internal error.
qel_error_t* HandleErrors(const std::function<void()>& operation) {
  try {
    operation();
    return nullptr;
  } catch (const QelErrorException& e) {
    Log(QEL_LOG_ERR, "qel error: ", Common::OwnText(e.what()));  // its outside fields are escaped
    return e.ToQelError().release();
  } catch (const std::bad_alloc& e) {
    Log(QEL_LOG_ERR, "allocation has failed: ", e.what());
    return MakeSimpleError(QEL_ERROR_NO_MEMORY);
  } catch (const std::invalid_argument& e) {
    Log(QEL_LOG_ERR, "internal error has occurred: ", e.what());
    return MakeError(QEL_ERROR_INVALID_ARGUMENT, e.what());
  } catch (const std::exception& e) {
    Log(QEL_LOG_ERR, "internal error has occurred: ", e.what());
    return MakeError(QEL_ERROR_INTERNAL, e.what());
  }
}

}  // namespace Qel
