/*
 * Turns an error object of the flat interface into a C++ exception. `Error` copies what it needs,
 * so it stays usable after ThrowIfError has released the object.
 */
#include "qel/qel_exception.h"

#include <memory>

namespace Qel {

namespace {
std::string Text(const char* text) { return text ? text : ""; }
}  // namespace

Error::Error(const qel_error_t* error)
    : code_(error->code),
      message_(Text(error->message)),
      domain_(Text(error->domain)),
      codeString_(Text(error->error_code)),
      httpStatus_(error->http_status) {
  const qel_err_context_t* context = qel_error_get_context(error);
  const size_t size = qel_error_context_size(context);
  for (size_t i = 0; i < size; ++i) {
    const qel_err_context_item_t* item = qel_error_context_at(context, i);
    if (!item || !item->key || !item->value) continue;
    context_[item->key] = item->value;
  }
}

namespace Detail {

void ThrowIfError(qel_error_t* error) {
  if (!error) return;
  struct Release {
    void operator()(qel_error_t* e) const { qel_error_free(e); }
  };
  // Owned before the throw: `Error` still reads the object while it is being built, and the object
  // is released even if that copying throws.
  std::unique_ptr<qel_error_t, Release> owned(error);
  if (owned->code != 0) throw Error(owned.get());
}

}  // namespace Detail
}  // namespace Qel
