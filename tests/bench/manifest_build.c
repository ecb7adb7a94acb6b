/* The benchmark suite's measure of quarn_manifest_build through the C
   interface (quarn_runner.dll), as a program that embeds the runner calls it:
     quarn_bench_manifest_build ROUNDS PROGRAM [ARGS...]
   Each round traces PROGRAM into a fresh temporary channel, waits for it,
   then times two builds of its manifest; one line per round:
     <first build ms> <second build ms> <bytes of its JSON>
   Exit code 0, or 125 when a call failed (the error on standard error). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "quarn_runner/quarn_runner.h"

static char* to_utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* out = size > 0 ? malloc((size_t)size) : NULL;
  if (out != NULL) WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
  return out;
}

static double now_ms(void) {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

static int failed(const quarn_error* error) {
  fprintf(stderr, "quarn_bench_manifest_build: %s\n", error->message);
  return 125;
}

int wmain(int argc, wchar_t** argv) {
  quarn_error error;
  char** args;
  int i, round, rounds;
  if (argc < 3) {
    fputs("usage: quarn_bench_manifest_build ROUNDS PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  rounds = _wtoi(argv[1]);
  args = calloc((size_t)argc, sizeof *args);
  if (args == NULL) return 125;
  for (i = 2; i < argc; ++i) args[i - 2] = to_utf8(argv[i]);
  for (round = 0; round < rounds; ++round) {
    quarn_channel* channel = NULL;
    quarn_task* task = NULL;
    quarn_manifest* first = NULL;
    quarn_manifest* second = NULL;
    quarn_task_settings settings;
    quarn_task_result result;
    const char* json = NULL;
    size_t json_size = 0;
    double t0, t1, t2;
    if (quarn_channel_create(NULL, 0, &channel, &error) != QUARN_OK) return failed(&error);
    quarn_task_settings_init(&settings, NULL);
    settings.argv = (const char* const*)args;
    settings.argc = (size_t)argc - 2;
    settings.channel = channel;
    if (quarn_task_start(&settings, &task, &error) != QUARN_OK) return failed(&error);
    if (quarn_task_wait(task, &result, &error) != QUARN_OK) return failed(&error);
    t0 = now_ms();
    if (quarn_manifest_build(channel, task, NULL, 0, &first, &error) != QUARN_OK) return failed(&error);
    t1 = now_ms();
    if (quarn_manifest_build(channel, task, NULL, 0, &second, &error) != QUARN_OK) return failed(&error);
    t2 = now_ms();
    if (quarn_manifest_json(first, &json, &json_size, &error) != QUARN_OK) return failed(&error);
    printf("%.3f %.3f %u\n", t1 - t0, t2 - t1, (unsigned)json_size);
    quarn_manifest_close(first, NULL);
    quarn_manifest_close(second, NULL);
    quarn_task_close(task, NULL);
    quarn_channel_close(channel, NULL);
  }
  for (i = 0; i < argc; ++i) free(args[i]);
  free(args);
  return 0;
}
