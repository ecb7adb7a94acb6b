/* trace_command: runs a command with its whole process tree traced and
   prints the task's dependency manifest (JSON) on standard output.
     trace_command PROGRAM [ARGS...]
   The exit code is PROGRAM's, or 125 when the command could not be run
   (a wrong command line included, as env gives it). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "quarn_runner/quarn_runner.h"

/* The library takes UTF-8; Windows hands a program its arguments in UTF-16. */
static char* to_utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* out = size > 0 ? malloc((size_t)size) : NULL;
  if (out != NULL) WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
  return out;
}

static int failed(const quarn_error* error) {
  fprintf(stderr, "trace_command: %s\n", error->message);
  return 125;
}

int wmain(int argc, wchar_t** argv) {
  quarn_error error;
  quarn_channel* channel = NULL;
  quarn_task* task = NULL;
  quarn_manifest* manifest = NULL;
  quarn_task_settings settings;
  quarn_task_result result;
  const char* json = NULL;
  size_t json_size = 0;
  char** args;
  int i, code = 125;

  if (argc < 2) {
    fputs("usage: trace_command PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  args = calloc((size_t)argc, sizeof *args);
  for (i = 1; args != NULL && i < argc; ++i) args[i - 1] = to_utf8(argv[i]);

  /* A temporary channel: removed when closed. */
  if (quarn_channel_create(NULL, 0, &channel, &error) != QUARN_OK) return failed(&error);
  quarn_task_settings_init(&settings, NULL);
  settings.argv = (const char* const*)args;
  settings.argc = (size_t)argc - 1;
  settings.channel = channel;
  if (quarn_task_start(&settings, &task, &error) != QUARN_OK) {
    code = failed(&error);
  } else if (quarn_task_wait(task, &result, &error) != QUARN_OK ||
             quarn_manifest_build(channel, task, NULL, 0, &manifest, &error) != QUARN_OK ||
             quarn_manifest_json(manifest, &json, &json_size, &error) != QUARN_OK) {
    code = failed(&error);
  } else {
    fwrite(json, 1, json_size, stdout);
    code = (int)result.exit_code;
  }
  quarn_manifest_close(manifest, NULL);
  quarn_task_close(task, NULL);
  quarn_channel_close(channel, NULL);
  for (i = 0; args != NULL && i < argc; ++i) free(args[i]);
  free(args);
  return code;
}
