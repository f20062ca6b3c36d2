#ifndef QEL_CONNECTION_H
#define QEL_CONNECTION_H

// The connection to the local agent core: finds the service's address over its unix socket and carries
// each request of the client, over the socket again or to that address.

#include <memory>
#include <string>

#include "qel/request.h"

namespace Qel {

class QelConnection {
 public:
  virtual ~QelConnection() = default;

  // The reply body; a status outside 200 to 299 throws QelErrorException built from the reply.
  virtual std::string Perform(const QelRequest& request);
  // The unit name sent with every request.
  virtual std::string GetUnitName() const = 0;
  // One exchange, whatever its status; transfer failures throw QelErrorException (3, 12 or 13).
  virtual QelResponse PerformNoAnalyze(const QelRequest& request) = 0;
  // The agent core's current address.
  virtual std::string GetQelLocation() const = 0;
  // Asks the agent core for its address again; a failure keeps the old one.
  virtual void RefreshLocation() = 0;
  // Stops running transfers (they fail with code 12) and holds new ones until all are back.
  virtual void AbortRunningRequests() = 0;
};

// A connection whose location is fetched at once over the unix socket (an empty socket path: the one
// below the agent home). Throws what the fetch throws.
std::shared_ptr<QelConnection> CreateQelConnection(const std::string& unit, const std::string& socket_path,
                                                   unsigned short pool_capacity);

// Joins with exactly one '/' at the seam; an empty part gives the other.
std::string CombineUrlParts(const std::string& base, const std::string& path);

// Whether an announced location may receive requests: empty (meaning "http://localhost"), or an http or
// https URL whose host is "localhost", an IPv4 address of 127.0.0.0/8 or the IPv6 address ::1.
bool IsLoopbackLocation(const std::string& location);

}  // namespace Qel

#endif
