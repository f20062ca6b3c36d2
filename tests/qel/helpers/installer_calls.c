/* The installer's calls of the registration client, through the flat interface only, from C. Each
   argument is one call; each call writes one line to standard error (standard output carries the
   library's log): "<call>: ok", or "<call>: code=..." with every field of the error object, read
   through the error accessors.

     connect:UNIT  connect-null-unit  connect-null-out
     id:SIZE  id-null-needed  id-null-buffer  id-null-client
     destroy  destroy-null
     set:PATH=VALUE  set-null-value:PATH  set-null-path  delete:PATH  delete-null-path
     accessors-null */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qel/qel.h"

static void print_text(const char* name, const char* text) {
  if (text)
    fprintf(stderr, " %s=[%s]", name, text);
  else
    fprintf(stderr, " %s=null", name);
}

static void report(const char* call, qel_error_t* error) {
  const qel_err_context_t* context;
  size_t size, i;
  if (!error) {
    fprintf(stderr, "%s: ok\n", call);
    return;
  }
  fprintf(stderr, "%s: code=%u status=%u", call, (unsigned)error->code, (unsigned)error->http_status);
  print_text("message", error->message);
  print_text("domain", error->domain);
  print_text("code_string", error->error_code);
  print_text("debug", error->debug_message);
  context = qel_error_get_context(error);
  size = qel_error_context_size(context);
  fprintf(stderr, " context=%lu", (unsigned long)size);
  for (i = 0; i < size; ++i) {
    const qel_err_context_item_t* item = qel_error_context_at(context, i);
    fprintf(stderr, " %s=%s", item->key, item->value);
  }
  if (qel_error_context_at(context, size)) fprintf(stderr, " ITEM-BEYOND-THE-SIZE");
  if (!qel_error_free(error)) fprintf(stderr, " NOT-FREED");
  fprintf(stderr, "\n");
}

int main(int argc, char** argv) {
  static char sentinel;
  qel_client_t* client = NULL;
  int i;
  for (i = 1; i < argc; ++i) {
    const char* call = argv[i];
    const char* colon = strchr(call, ':');
    const char* argument = colon ? colon + 1 : "";
    if (strncmp(call, "connect:", 8) == 0 || strcmp(call, "connect-null-unit") == 0) {
      qel_client_t* out = (qel_client_t*)&sentinel;
      qel_error_t* error = qel_connect_sso_unit(colon ? argument : NULL, &out);
      if (!error) client = out;
      if (error && out != (qel_client_t*)&sentinel) fprintf(stderr, "OUT-CHANGED ");
      report(call, error);
    } else if (strcmp(call, "connect-null-out") == 0) {
      report(call, qel_connect_sso_unit("register_agent_tool", NULL));
    } else if (strncmp(call, "id:", 3) == 0) {
      /* The installer's zeroed buffer, with a guard byte after it (and a terminator after that, so
         that an untouched buffer of size 0 prints as the guard). */
      size_t size = (size_t)strtoul(argument, NULL, 10), needed = 0;
      char* buffer = calloc(size + 2, 1);
      qel_error_t* error;
      buffer[size] = '#';
      error = qel_client_get_server_id(client, buffer, size, &needed);
      fprintf(stderr, "id=[%s] needed=%lu guard=%c ", buffer, (unsigned long)needed, buffer[size]);
      report(call, error);
      free(buffer);
    } else if (strcmp(call, "id-null-needed") == 0) {
      char buffer[256] = {0};
      report(call, qel_client_get_server_id(client, buffer, sizeof buffer, NULL));
    } else if (strcmp(call, "id-null-buffer") == 0) {
      size_t needed = 0;
      report(call, qel_client_get_server_id(client, NULL, 256, &needed));
    } else if (strcmp(call, "id-null-client") == 0) {
      char buffer[256] = {0};
      size_t needed = 0;
      report(call, qel_client_get_server_id(NULL, buffer, sizeof buffer, &needed));
    } else if (strcmp(call, "destroy") == 0) {
      report(call, qel_client_destroy(client));
      client = NULL;
    } else if (strcmp(call, "destroy-null") == 0) {
      report(call, qel_client_destroy(NULL));
    } else if (strncmp(call, "set:", 4) == 0) {
      char* path = malloc(strlen(argument) + 1);
      char* value;
      strcpy(path, argument);
      value = strchr(path, '=');
      if (value) *value++ = '\0';
      report(call, qel_config_set_value(path, value ? value : ""));
      free(path);
    } else if (strncmp(call, "set-null-value:", 15) == 0) {
      report(call, qel_config_set_value(argument, NULL));
    } else if (strcmp(call, "set-null-path") == 0) {
      report(call, qel_config_set_value(NULL, "v"));
    } else if (strncmp(call, "delete:", 7) == 0) {
      report(call, qel_config_delete_value(argument));
    } else if (strcmp(call, "delete-null-path") == 0) {
      report(call, qel_config_delete_value(NULL));
    } else if (strcmp(call, "accessors-null") == 0) {
      fprintf(stderr, "%s: free=%d context=%s size=%lu at=%s\n", call, (int)qel_error_free(NULL),
             qel_error_get_context(NULL) ? "set" : "null", (unsigned long)qel_error_context_size(NULL),
             qel_error_context_at(NULL, 0) ? "set" : "null");
    } else {
      fprintf(stderr, "unknown call %s\n", call);
      return 2;
    }
  }
  if (client) report("destroy at exit", qel_client_destroy(client));
  return 0;
}
