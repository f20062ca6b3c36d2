/*
 * Implements the C functions for clients and configuration values. They check their pointers first
 * and then call into Qel, where exceptions from connecting, reading the server id or changing the
 * configuration become error objects; a null result means success. A new client handle stays in a
 * ClientBox until it is connected, then belongs to the caller, who ends it with
 * qel_client_destroy.
 */
#include "qel/flat.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "qel/config_parser.h"
#include "qel/connection.h"
#include "qel/log.h"
#include "qel/qel_client.h"

namespace Qel {

namespace {

struct ClientDeleter {
  void operator()(qel_client_t* client) const { DeleteClient(client); }
};
using ClientBox = std::unique_ptr<qel_client_t, ClientDeleter>;

// atoi reads leading digits and gives 0 for text without them, so "1" selects the direct client
// while "0", "true" and an empty value do not.
bool ServerlessSelected() {
  const char* value = std::getenv("VSK_SERVERLESS");
  return value && std::atoi(value) != 0;
}

// Opens the configuration of the path, changes it and writes it; the store's refusals are code 6.
qel_error_t* ChangeConfig(const char* path, void (*change)(ConfigParser&, const std::string& param, const char* value),
                          const char* value) {
  // Has its own handlers because HandleErrors has no case for ConfigParserException. When the
  // change throws, Store is skipped and nothing is written.
  try {
    ConfigParser config(path);
    change(config, ConfigParser::GetParamPath(path), value);
    config.Store();
    return nullptr;
  } catch (const ConfigParserException& e) {
    return MakeError(QEL_ERROR_INVALID_ARGUMENT, e.what());
  } catch (const std::exception& e) {
    return MakeError(QEL_ERROR_INTERNAL, e.what());
  }
}

}  // namespace

qel_client_t* CreateClient(const char* unit) {
  // The box deletes the handle when making the client inside it throws.
  ClientBox box(new qel_client_t);
  if (ServerlessSelected()) {
    box->client = CreateClientDirect(GlobalSettings.poolCapacity);
  } else {
    const std::string name = unit ? unit : "";
    box->client = CreateQelClient(
        [&] { return CreateQelConnection(name, GlobalSettings.socketPath, GlobalSettings.poolCapacity); });
  }
  return box.release();
}

void DeleteClient(qel_client_t* client) { delete client; }

qel_error_t* ConnectSSO(const char* unit, qel_client_t** out) {
  Log(QEL_LOG_INFO, "trying to connect using Single Sign On authorization");
  return HandleErrors([&] {
    // The box lives inside the operation, so a failed connect destroys the client before
    // HandleErrors builds the error object.
    ClientBox box(CreateClient(unit));
    box->client->ConnectSSO();
    *out = box.release();
    Log(QEL_LOG_INFO, "connection succeeded");
  });
}

void ClientGetServerId(const qel_client_t* client, char* buf, std::size_t size, std::size_t* needed) {
  client->client->GetServerId(buf, size, needed);
}

}  // namespace Qel

extern "C" {

qel_error_t* qel_connect_sso_unit(const char* unit, qel_client_t** out) {
  if (!out) return Qel::MakeSimpleError(QEL_ERROR_NULL_POINTER);
  // CreateClient would take null as an empty name, but this entry point demands a real one.
  if (!unit || !*unit) return Qel::MakeError(QEL_ERROR_INVALID_ARGUMENT, "unit name must not be empty");
  return Qel::ConnectSSO(unit, out);
}

qel_error_t* qel_client_get_server_id(const qel_client_t* client, char* buf, size_t size, size_t* needed) {
  if (!client || !buf || !needed) return Qel::MakeSimpleError(QEL_ERROR_NULL_POINTER);
  // Can only be tested once the handle is known not to be null; ClientGetServerId dereferences the
  // inner client without a check.
  if (!client->client) return Qel::MakeSimpleError(QEL_ERROR_INVALID_ARGUMENT);
  return Qel::HandleErrors([&] { Qel::ClientGetServerId(client, buf, size, needed); });
}

qel_error_t* qel_client_destroy(qel_client_t* client) {
  if (!client) return Qel::MakeSimpleError(QEL_ERROR_NULL_POINTER);
  Qel::DeleteClient(client);
  return nullptr;
}

qel_error_t* qel_config_set_value(const char* path, const char* value) {
  if (!path) return Qel::MakeSimpleError(QEL_ERROR_NULL_POINTER);
  // A null value is stored as empty text, since a std::string must not be built from null. The
  // lambda captures nothing because ChangeConfig takes a plain function pointer, and so the value
  // travels as an argument.
  return Qel::ChangeConfig(
      path,
      [](Qel::ConfigParser& config, const std::string& param, const char* text) {
        config.SetValue(param, std::string(text ? text : ""));
      },
      value);
}

qel_error_t* qel_config_delete_value(const char* path) {
  if (!path) return Qel::MakeSimpleError(QEL_ERROR_NULL_POINTER);
  return Qel::ChangeConfig(
      path, [](Qel::ConfigParser& config, const std::string& param, const char*) { config.DeleteValue(param); },
      nullptr);
}

}  // extern "C"
