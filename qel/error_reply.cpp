/*
 * Reads a failed HTTP reply into the details of a QelErrorException and throws it. ThrowIfFailed
 * lets 2xx statuses pass and otherwise builds the exception from the response, which maps the
 * status to a library code and takes the rest from ParseErrorResponse. A body that does not parse
 * is only logged, so the caller still gets the error with its status and body.
 */
#include "qel/error_reply.h"

#include <algorithm>

#include "qel/json.h"
#include "qel/log.h"

namespace Qel {

QelErrorException::Details ParseErrorResponse(const QelResponse& response) {
  QelErrorException::Details details;
  details.request = response.request;
  details.httpStatus = response.status;
  details.message = response.body;
  details.retryAfterMs = response.retryAfterMs;

  const bool json = std::find(response.headers.begin(), response.headers.end(), "Content-Type: application/json") !=
                    response.headers.end();
  if (!json) {
    details.codeString = std::to_string(response.status);
    return details;
  }
  // Nothing to parse and nothing to log; unlike a reply not declared as JSON, this one leaves the
  // code string empty.
  if (response.body.empty()) return details;

  picojson::value value;
  std::string error;
  if (!Json::Parse(response.body, value, error) || !value.is<picojson::object>()) {
    Log(QEL_LOG_ERR, "can't parse json '", response.body, "': ", error);
    return details;
  }
  const picojson::object& reply = value.get<picojson::object>();
  details.domain = Json::StringOrEmpty(reply, "domain");
  details.codeString = Json::StringOrEmpty(reply, "code");
  const picojson::value& debug = Json::Member(reply, "debug");
  if (debug.is<picojson::object>()) details.debugMessage = Json::StringOrEmpty(debug.get<picojson::object>(), "msg");
  const picojson::value& context = Json::Member(reply, "context");
  if (context.is<picojson::object>()) {
    for (const auto& [key, member] : context.get<picojson::object>()) {
      if (member.is<picojson::null>()) continue;
      // Strings are taken bare, because serialize would put them in quotes. A context of
      // {"a":"x","n":5,"z":null} gives a = x and n = 5, and no entry for z.
      details.context[key] = member.is<std::string>() ? member.get<std::string>() : member.serialize();
    }
  }
  return details;
}

QelErrorException::QelErrorException(const QelResponse& response)
    : QelErrorException(HttpCodeToError(response.status), ParseErrorResponse(response)) {}

void QelResponse::ThrowIfFailed() const {
  if (status >= 200 && status <= 299) return;
  throw QelErrorException(*this);
}

}  // namespace Qel
