#ifndef QEL_FLAT_H
#define QEL_FLAT_H

// The bodies of the flat interface's client functions, after their argument checks.

#include <cstddef>

#include "qel/client.h"

namespace Qel {

// Logs, connects a new client by single sign-on and stores it in *out; an error object on failure
// (*out untouched, nothing leaked).
qel_error_t* ConnectSSO(const char* unit, qel_client_t** out);
// A new handle with a client that is not connected yet: the direct cloud client when "VSK_SERVERLESS"
// reads as a non-zero number, else the agent-core client for the unit (null as empty).
qel_client_t* CreateClient(const char* unit);
// Null does nothing.
void DeleteClient(qel_client_t* client);
void ClientGetServerId(const qel_client_t* client, char* buf, std::size_t size, std::size_t* needed);

// The client that talks to the cloud service directly, with a handle pool of that capacity.
std::unique_ptr<Client> CreateClientDirect(unsigned short pool_capacity);

}  // namespace Qel

#endif
