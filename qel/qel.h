#ifndef QEL_QEL_H
#define QEL_QEL_H

/* Flat interface of the registration client: plain records and functions that return a `qel_error_t`
   (null on success), which the caller releases with `qel_error_free`. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels of the library's log. */
typedef int32_t qel_log_level;
enum { QEL_LOG_ERR = 0, QEL_LOG_WARN = 1, QEL_LOG_INFO = 2, QEL_LOG_DEBUG = 3 };

/* Library error codes. */
enum {
  QEL_ERROR_NONE = 0,
  QEL_ERROR_NULL_POINTER = 1,
  QEL_ERROR_NO_MEMORY = 2,
  QEL_ERROR_CONNECTION = 3,
  QEL_ERROR_BAD_RESPONSE = 4,
  QEL_ERROR_CREDENTIALS = 5,
  QEL_ERROR_INVALID_ARGUMENT = 6,
  QEL_ERROR_INTERNAL = 7,
  QEL_ERROR_NOT_IMPLEMENTED = 8,
  QEL_ERROR_TOKEN_SIGNATURE = 9,
  QEL_ERROR_TOKEN_VERIFICATION = 10,
  QEL_ERROR_BUFFER_TOO_SMALL = 11,
  QEL_ERROR_ABORTED = 12,
  QEL_ERROR_UNSUPPORTED_PROTOCOL = 13,
  QEL_ERROR_NOT_REGISTERED = 14,
  QEL_ERROR_SERVER = 15,
  QEL_ERROR_CLIENT = 16
};

/* Key/value context of an error: items in key order, valid until the error is released. */
typedef struct qel_err_context qel_err_context_t;
typedef struct qel_err_context_item {
  const char* key;
  const char* value;
} qel_err_context_item_t;

/* An error object; every string is a separate allocation owned by the error, null when absent. */
typedef struct qel_error {
  uint32_t code;
  uint32_t http_status;
  char* message;
  char* domain;
  char* error_code;
  char* debug_message;
  qel_err_context_t* context;
} qel_error_t;

/* An RSA key pair kept as in-memory PEM texts. */
typedef struct qel_keypair qel_keypair_t;

/* One block: the three pointers, then the three strings they point to. */
typedef struct qel_http_proxy {
  const char* http;
  const char* https;
  const char* no_proxy;
} qel_http_proxy_t;

/* An HTTP request of the library. */
typedef struct qel_http_request qel_http_request_t;
/* The outcome of a raw HTTP exchange: made with `new` for the caller, who deletes it. */
typedef struct qel_http_response qel_http_response_t;

/* A connected client of the registration service. */
typedef struct qel_client qel_client_t;

/* The agent's folders for a unit: each text a character array, the record made with `new`; the caller
   owns all of them. */
typedef struct qel_unit_env {
  char* working_directory;
  char* library_directory;
  char* log_directory;
  char* temp_directory;
  char* config_directory;
} qel_unit_env_t;

/* What a registration sends to the agent core; filled and owned by the caller. */
typedef struct qel_register_info {
  const char* server;                /* must not be null */
  uint32_t server_type;              /* 0: a cloud registration */
  const char* zmq_client_public_key; /* may be null */
  const char* tenant_id;             /* null is sent as empty */
  const char* cluster_id;            /* null is sent as empty */
  const char* deployment_tag;        /* may be null */
  const char* oauth_client_secret;   /* may be null */
  bool clean;
  const char* origin; /* may be null */
} qel_register_info;

/* Whether the agent core is online and connected upstream. */
typedef struct qel_upstream_status {
  bool online;
  bool connected;
} qel_upstream_status_t;

/* The agent's pending enrollment: `server` is a character array; the caller owns both. */
typedef struct qel_enrollment_info {
  char* server;
} qel_enrollment_info_t;

/* Releases an error and all it owns; false for null. */
bool qel_error_free(qel_error_t* error);
/* The error's context, null when it has none. */
qel_err_context_t* qel_error_get_context(const qel_error_t* error);
size_t qel_error_context_size(const qel_err_context_t* context);
/* Item `index`, null for a null context or an index not below the size. */
const qel_err_context_item_t* qel_error_context_at(const qel_err_context_t* context, size_t index);

/* Releases a key pair; error 1 for null. */
qel_error_t* qel_keypair_free(qel_keypair_t* keypair);

/* Connects a new client by single sign-on over the agent core's socket, for the named unit; on success
   `*out` is the client, else it is left as it was. Error 1 for a null `out`, 6 for an empty unit. */
qel_error_t* qel_connect_sso_unit(const char* unit, qel_client_t** out);
/* Copies the agent's id with its terminator: `*needed` = length + 1 first; error 11 when `size` is
   smaller (the buffer untouched); error 1 for a null client, buffer or `needed`. */
qel_error_t* qel_client_get_server_id(const qel_client_t* client, char* buf, size_t size, size_t* needed);
/* Deletes the client; error 1 for null. */
qel_error_t* qel_client_destroy(qel_client_t* client);

/* Sets a text value of an agent-core configuration and writes its file at once. The path is a
   configuration name, '/' and a '/'-separated parameter path ("vossik/env/http-proxy"); a null value is
   the empty text. Error 1 for a null path, 6 for the store's refusals, 7 for other failures. */
qel_error_t* qel_config_set_value(const char* path, const char* value);
/* Removes the addressed value and writes the file at once; errors as for setting. */
qel_error_t* qel_config_delete_value(const char* path);

#ifdef __cplusplus
}

/* A new proxy record (null arguments as empty strings); one array allocation of chars, released with
   `delete[] reinterpret_cast<char*>(proxy)`. */
qel_http_proxy_t* qel_proxy_alloc(const char* http, const char* https, const char* no_proxy);
#endif

#endif
