#ifndef QEL_KEYPAIR_AUTH_H
#define QEL_KEYPAIR_AUTH_H

// Key-pair authentication with the agent core: the agent's key files and the signed statement of a
// unit name that the client sends after "Authorization: Bearer pki.".

#include <string>

#include "qel/qel.h"

namespace Qel {

// The "tempDirectory" of the agent core's environment reply, unchanged; code 4 when there is none.
std::string GetTempPath(const std::string& envBody);

// A new pair from "shared.prv" and "shared.pub" in the folder; a file that cannot be read gives an
// empty key, which fails only when used. The caller releases it with qel_keypair_free.
qel_keypair_t* LoadKeysFromDir(const std::string& dir);

// Base64(unit + ":" + N) + "." + Base64(signature of that text), N drawn uniformly from 1 to 65535.
std::string PrepareAuthStringForPkiAuth(const std::string& unit, const qel_keypair_t* keypair);

}  // namespace Qel

#endif
