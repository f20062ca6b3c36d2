#ifndef QEL_ERROR_REPLY_H
#define QEL_ERROR_REPLY_H

// What a failed reply of the agent core (or of the cloud service) says about the failure.

#include "qel/error.h"
#include "qel/request.h"

namespace Qel {

// The details of a failed exchange: request line, status, body as message and retry-after, and from
// a reply with the header line "Content-Type: application/json" (exactly) whose body is a JSON object,
// its "domain", "code", "debug"."msg" and "context" members. A reply not declared as JSON has the
// decimal status as its code string.
QelErrorException::Details ParseErrorResponse(const QelResponse& response);

}  // namespace Qel

#endif
