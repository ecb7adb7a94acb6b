/* The C interface from C: this file sees nothing but the header, and is
   compiled as C99. It checks what a caller from C (or from any language's
   foreign-function interface) relies on: statuses and messages for each
   misuse, handles that cannot be used once closed, and channel reading. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quarn_runner/quarn_runner.h"

static int failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* The call gave `status`, the error says so and its message contains `part`;
   a failed system call comes with its code. */
static void expect(quarn_status got, const quarn_error* error, quarn_status status, const char* part, int line) {
  if (got != status || error->status != status || strstr(error->message, part) == NULL ||
      (status == QUARN_ERR_OS && error->os_error == 0)) {
    fprintf(stderr, "c_api_test.c:%d: expected %s with '%s', got %s (error %s, os error %u): '%s'\n", line,
            quarn_status_name(status), part, quarn_status_name(got), quarn_status_name(error->status),
            (unsigned)error->os_error, error->message);
    ++failures;
  }
}
#define EXPECT(call, status, part) expect((call), &error, (status), (part), __LINE__)

static int file_exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  fclose(f);
  return 1;
}

static void test_status_names(void) {
  CHECK(strcmp(quarn_status_name(QUARN_OK), "QUARN_OK") == 0);
  CHECK(strcmp(quarn_status_name(QUARN_ERR_BAD_HANDLE), "QUARN_ERR_BAD_HANDLE") == 0);
  CHECK(strcmp(quarn_status_name(9999), "unknown status") == 0);
  CHECK(quarn_runner_version() == QUARN_RUNNER_VERSION);
  /* The product's version as the build was given it (the test is told it). */
  CHECK(strcmp(quarn_runner_version_string(), QUARN_EXPECTED_VERSION) == 0);
}

static void test_bad_handles(void) {
  quarn_error error;
  quarn_channel* channel = NULL;
  quarn_records* records = NULL;
  const char* path = NULL;
  quarn_record record;
  int32_t has = 0;
  quarn_task_result result;

  /* NULL, a number never handed out, and a real address are all refused. */
  EXPECT(quarn_channel_path(NULL, &path, &error), QUARN_ERR_BAD_HANDLE, "not an open channel handle");
  EXPECT(quarn_channel_path((quarn_channel*)(uintptr_t)12345, &path, &error), QUARN_ERR_BAD_HANDLE,
         "quarn_channel_path");
  EXPECT(quarn_records_next((quarn_records*)&record, &record, &has, &error), QUARN_ERR_BAD_HANDLE,
         "not an open records handle");
  EXPECT(quarn_task_wait((quarn_task*)&result, &result, &error), QUARN_ERR_BAD_HANDLE, "not an open task handle");
  EXPECT(quarn_task_interrupt(NULL, &error), QUARN_ERR_BAD_HANDLE, "quarn_task_interrupt");
  {
    const quarn_record* batch = &record;
    size_t count = 1;
    int32_t ended = 1;
    quarn_records_summary summary;
    EXPECT(quarn_records_follow(NULL, QUARN_FOLLOW_NOW, &batch, &count, &ended, &summary, &error),
           QUARN_ERR_BAD_HANDLE, "quarn_records_follow: not an open task handle");
    CHECK(batch == NULL && count == 0 && ended == 0);
    EXPECT(quarn_records_follow(NULL, QUARN_FOLLOW_FOREVER, NULL, &count, &ended, NULL, &error),
           QUARN_ERR_INVALID_ARGUMENT, "no place for the records");
  }

  /* A closed handle is dead, and closing it again says so. */
  EXPECT(quarn_channel_create(NULL, 0, &channel, &error), QUARN_OK, "");
  EXPECT(quarn_records_open(channel, &records, &error), QUARN_OK, "");
  EXPECT(quarn_channel_close(channel, &error), QUARN_OK, "");
  EXPECT(quarn_channel_path(channel, &path, &error), QUARN_ERR_BAD_HANDLE, "not an open channel handle");
  EXPECT(quarn_channel_close(channel, &error), QUARN_ERR_BAD_HANDLE, "quarn_channel_close");
  /* A handle of one kind is not one of another. */
  EXPECT(quarn_channel_path((quarn_channel*)records, &path, &error), QUARN_ERR_BAD_HANDLE, "channel");
  EXPECT(quarn_task_close((quarn_task*)records, &error), QUARN_ERR_BAD_HANDLE, "task");
  /* The records keep the closed channel's file readable. */
  EXPECT(quarn_records_next(records, &record, &has, &error), QUARN_OK, "");
  CHECK(has == 0);
  EXPECT(quarn_records_close(records, &error), QUARN_OK, "");
  EXPECT(quarn_records_close(records, &error), QUARN_ERR_BAD_HANDLE, "quarn_records_close");

  /* Closing NULL is allowed, like free(NULL); a NULL error is allowed too. */
  EXPECT(quarn_channel_close(NULL, &error), QUARN_OK, "");
  CHECK(quarn_records_close(NULL, NULL) == QUARN_OK);
  CHECK(quarn_channel_path(NULL, &path, NULL) == QUARN_ERR_BAD_HANDLE);
}

static void test_channel_misuse(void) {
  quarn_error error;
  quarn_channel* channel = (quarn_channel*)&error;

  EXPECT(quarn_channel_create("no-such-folder/sub/x.channel", 0, &channel, &error), QUARN_ERR_CHANNEL,
         "x.channel");
  CHECK(channel == NULL);
  /* The system's own reason, for a caller that tells a missing folder from a
     refused one. */
  CHECK(error.os_error != 0);
  EXPECT(quarn_channel_create(NULL, QUARN_CHANNEL_MIN_SIZE - 1, &channel, &error), QUARN_ERR_INVALID_ARGUMENT,
         "not 536870927");
  EXPECT(quarn_channel_create(NULL, QUARN_CHANNEL_MAX_SIZE + 1, &channel, &error), QUARN_ERR_INVALID_ARGUMENT,
         "4831838224");
  EXPECT(quarn_channel_create("bad-\xff.channel", 0, &channel, &error), QUARN_ERR_INVALID_ARGUMENT, "not UTF-8");
  EXPECT(quarn_channel_create("", 0, &channel, &error), QUARN_ERR_INVALID_ARGUMENT, "empty");
  EXPECT(quarn_channel_create(NULL, 0, NULL, &error), QUARN_ERR_INVALID_ARGUMENT, "no place for the handle");
  EXPECT(quarn_channel_open("no-such-file.channel", &channel, &error), QUARN_ERR_CHANNEL, "no-such-file.channel");
  CHECK(error.os_error != 0);
  EXPECT(quarn_channel_open(NULL, &channel, &error), QUARN_ERR_INVALID_ARGUMENT, "not UTF-8");
  {
    /* A file that is there but is no channel. */
    FILE* f = fopen("c_api_test_small.channel", "wb");
    CHECK(f != NULL);
    if (f != NULL) {
      fputs("not a channel", f);
      fclose(f);
    }
    EXPECT(quarn_channel_open("c_api_test_small.channel", &channel, &error), QUARN_ERR_CHANNEL,
           "not a channel file: 13 bytes");
    CHECK(error.os_error == 0);
    remove("c_api_test_small.channel");
  }
}

static void test_channels(void) {
  quarn_error error;
  quarn_channel* kept = NULL;
  quarn_channel* temporary = NULL;
  quarn_channel* reopened = NULL;
  quarn_records* records = NULL;
  const char* path = NULL;
  char temporary_path[4096];
  quarn_record record;
  int32_t has = 1;
  quarn_records_summary summary;

  /* A kept channel: made, opened again by path, still there after close. */
  EXPECT(quarn_channel_create("c_api_test.channel", QUARN_CHANNEL_MIN_SIZE, &kept, &error), QUARN_OK, "");
  EXPECT(quarn_channel_path(kept, &path, &error), QUARN_OK, "");
  CHECK(path != NULL && strstr(path, "c_api_test.channel") != NULL && strlen(path) > strlen("c_api_test.channel"));
  EXPECT(quarn_channel_open("c_api_test.channel", &reopened, &error), QUARN_OK, "");
  EXPECT(quarn_records_open(reopened, &records, &error), QUARN_OK, "");
  EXPECT(quarn_records_next(records, &record, &has, &error), QUARN_OK, "");
  CHECK(has == 0);
  memset(&summary, 0xAB, sizeof summary);
  EXPECT(quarn_records_summary_get(records, &summary, &error), QUARN_OK, "");
  CHECK(summary.records == 0 && summary.damaged == 0 && summary.overflowed == 0 && summary.unpublished == 0);
  EXPECT(quarn_records_close(records, &error), QUARN_OK, "");
  EXPECT(quarn_channel_close(reopened, &error), QUARN_OK, "");
  EXPECT(quarn_channel_close(kept, &error), QUARN_OK, "");
  CHECK(file_exists("c_api_test.channel"));
  remove("c_api_test.channel");

  /* A temporary channel is gone once closed. */
  EXPECT(quarn_channel_create(NULL, 0, &temporary, &error), QUARN_OK, "");
  EXPECT(quarn_channel_path(temporary, &path, &error), QUARN_OK, "");
  CHECK(path != NULL && strlen(path) < sizeof temporary_path);
  if (path != NULL && strlen(path) < sizeof temporary_path) strcpy(temporary_path, path);
  /* Opened by path as a task's process would open it (on Windows the file is
     held with delete-on-close, which only such an open shares). */
  EXPECT(quarn_channel_open(temporary_path, &reopened, &error), QUARN_OK, "");
  EXPECT(quarn_channel_close(reopened, &error), QUARN_OK, "");
  EXPECT(quarn_channel_close(temporary, &error), QUARN_OK, "");
  EXPECT(quarn_channel_open(temporary_path, &reopened, &error), QUARN_ERR_CHANNEL, "cannot open");
  CHECK(!file_exists(temporary_path));
}

static void test_task_misuse(void) {
  quarn_error error;
  quarn_task_settings settings;
  quarn_task* task = (quarn_task*)&error;
  quarn_channel* channel = NULL;
  const char* argv[] = {"cmd", "/c", "exit 3"};
  const char* bad_env[] = {"NOEQUALS"};
  size_t count = 0;

  memset(&settings, 0, sizeof settings);
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT, "quarn_task_settings_init");
  CHECK(task == NULL);
  task = (quarn_task*)&error;
  EXPECT(quarn_task_start_with_processes(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT,
         "quarn_task_start_with_processes");
  CHECK(task == NULL);
  EXPECT(quarn_task_settings_init(&settings, &error), QUARN_OK, "");
  CHECK(settings.grace_ms == QUARN_GRACE_DEFAULT_MS);
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT, "no program");
  settings.argv = argv;
  settings.argc = 3;
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT, "no channel");
  settings.channel = (quarn_channel*)&settings;
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_BAD_HANDLE, "not an open channel handle");
  EXPECT(quarn_channel_create(NULL, 0, &channel, &error), QUARN_OK, "");
  settings.channel = channel;
  settings.grace_ms = -5;
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT, "grace_ms");
  settings.grace_ms = QUARN_GRACE_FOREVER;
  settings.env = bad_env;
  settings.env_count = 1;
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT, "env[0] is not NAME=VALUE");
  settings.env_count = 0;
  settings.working_directory = "\xc3";
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT, "working_directory");
  settings.working_directory = NULL;
#ifndef _WIN32
  EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_UNSUPPORTED, "Windows");
  CHECK(task == NULL);
#else
  {
    /* A real tree: cmd's exit code, twice the same from two waits, records
       in the channel, and a program that is not there. */
    quarn_task_result result;
    quarn_records* records = NULL;
    quarn_records_summary summary;
    quarn_manifest* manifest = NULL;
    const char* missing[] = {"no-such-program-here.exe"};
    EXPECT(quarn_task_start(&settings, &task, &error), QUARN_OK, "");
    EXPECT(quarn_task_wait(task, &result, &error), QUARN_OK, "");
    CHECK(result.exit_code == 3 && result.terminated == 0 && result.interrupted == 0);
    result.exit_code = 0;
    EXPECT(quarn_task_wait(task, &result, &error), QUARN_OK, "");
    CHECK(result.exit_code == 3);
    EXPECT(quarn_task_ignored_count(task, 0, &count, &error), QUARN_OK, "");
    CHECK(count == 0);
    EXPECT(quarn_manifest_build(channel, task, NULL, 0, &manifest, &error), QUARN_OK, "");
    EXPECT(quarn_manifest_close(manifest, &error), QUARN_OK, "");
    EXPECT(quarn_records_open(channel, &records, &error), QUARN_OK, "");
    EXPECT(quarn_records_summary_get(records, &summary, &error), QUARN_OK, "");
    CHECK(summary.records > 0 && summary.overflowed == 0);
    EXPECT(quarn_records_close(records, &error), QUARN_OK, "");
    {
      /* A second task into the same channel: its records and the first one's
         are mixed, and neither manifest may stand for one task any more (a
         file the one wrote would hide the other's read of it). A channel
         opened again by path, records and all, is no fresh one either. */
      quarn_task* second = NULL;
      quarn_channel* reopened = NULL;
      const char* path = NULL;
      EXPECT(quarn_task_start(&settings, &second, &error), QUARN_OK, "");
      EXPECT(quarn_task_wait(second, &result, &error), QUARN_OK, "");
      EXPECT(quarn_manifest_build(channel, second, NULL, 0, &manifest, &error), QUARN_ERR_INVALID_ARGUMENT,
             "another task");
      CHECK(manifest == NULL);
      EXPECT(quarn_manifest_build(channel, task, NULL, 0, &manifest, &error), QUARN_ERR_INVALID_ARGUMENT,
             "another task");
      EXPECT(quarn_task_close(second, &error), QUARN_OK, "");
      EXPECT(quarn_channel_path(channel, &path, &error), QUARN_OK, "");
      EXPECT(quarn_channel_open(path, &reopened, &error), QUARN_OK, "");
      settings.channel = reopened;
      EXPECT(quarn_task_start(&settings, &second, &error), QUARN_OK, "");
      EXPECT(quarn_task_wait(second, &result, &error), QUARN_OK, "");
      EXPECT(quarn_manifest_build(reopened, second, NULL, 0, &manifest, &error), QUARN_ERR_INVALID_ARGUMENT,
             "another task");
      EXPECT(quarn_task_close(second, &error), QUARN_OK, "");
      EXPECT(quarn_channel_close(reopened, &error), QUARN_OK, "");
      settings.channel = channel;
    }
    EXPECT(quarn_task_close(task, &error), QUARN_OK, "");
    settings.argv = missing;
    settings.argc = 1;
    EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_PROGRAM_NOT_FOUND, "no-such-program-here.exe");
    CHECK(task == NULL);
    {
      /* A pipe log over the channel file itself would empty the channel
         before the task starts: refused, the channel left whole. */
      quarn_channel* kept = NULL;
      quarn_channel* again = NULL;
      EXPECT(quarn_channel_create("c_api_test_kept.channel", 0, &kept, &error), QUARN_OK, "");
      settings.channel = kept;
      settings.ipc_log_path = "c_api_test_kept.channel";
      EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_INVALID_ARGUMENT, "names the task's channel");
      CHECK(task == NULL);
      EXPECT(quarn_channel_open("c_api_test_kept.channel", &again, &error), QUARN_OK, "");
      EXPECT(quarn_channel_close(again, &error), QUARN_OK, "");
      EXPECT(quarn_channel_close(kept, &error), QUARN_OK, "");
      remove("c_api_test_kept.channel");
      settings.channel = channel;
    }
    /* A pipe log that cannot be made: a system failure, with its code. */
    settings.argv = argv;
    settings.argc = 3;
    settings.ipc_log_path = "no-such-folder\\pipe.log";
    EXPECT(quarn_task_start(&settings, &task, &error), QUARN_ERR_OS, "pipe.log");
    CHECK(task == NULL);
    settings.ipc_log_path = NULL;
  }
#endif
  EXPECT(quarn_task_ignored_count(NULL, 0, &count, &error), QUARN_ERR_BAD_HANDLE, "task");
  {
    const char* json = "x";
    size_t size = 1;
    EXPECT(quarn_task_processes_json(NULL, &json, &size, &error), QUARN_ERR_BAD_HANDLE, "quarn_task_processes_json");
    CHECK(json == NULL && size == 0);
  }
  {
    uint32_t pid = 1;
    const char* image = "x";
    EXPECT(quarn_task_survivor(NULL, 0, &pid, &image, &error), QUARN_ERR_BAD_HANDLE, "quarn_task_survivor");
    CHECK(pid == 0 && image == NULL);
  }
  EXPECT(quarn_channel_close(channel, &error), QUARN_OK, "");
}

static void test_manifest_of_a_channel(void) {
  quarn_error error;
  quarn_channel* channel = NULL;
  quarn_manifest* manifest = (quarn_manifest*)&error;
  const char* json = NULL;
  size_t size = 0;
  int32_t complete = 0;
  const char* exclude[] = {"C:\\Windows"};

  EXPECT(quarn_channel_create(NULL, 0, &channel, &error), QUARN_OK, "");
  EXPECT(quarn_manifest_build(NULL, NULL, NULL, 0, &manifest, &error), QUARN_ERR_BAD_HANDLE, "channel");
  CHECK(manifest == NULL);
  EXPECT(quarn_manifest_build(channel, NULL, NULL, 1, &manifest, &error), QUARN_ERR_INVALID_ARGUMENT, "exclude");
  EXPECT(quarn_manifest_build(channel, (quarn_task*)channel, NULL, 0, &manifest, &error), QUARN_ERR_BAD_HANDLE,
         "task");
  EXPECT(quarn_manifest_build(channel, NULL, exclude, 1, &manifest, &error), QUARN_OK, "");
  EXPECT(quarn_manifest_json(manifest, &json, &size, &error), QUARN_OK, "");
  CHECK(json != NULL && size == strlen(json) && size > 0 && json[size - 1] == '\n');
  CHECK(json != NULL && strstr(json, "\"version\": 1") != NULL);
  CHECK(json != NULL && strstr(json, "\"complete\": true") != NULL);
  CHECK(json != NULL && strstr(json, "Windows") != NULL);
  EXPECT(quarn_manifest_complete(manifest, &complete, &error), QUARN_OK, "");
  CHECK(complete == 1);
  EXPECT(quarn_manifest_close(manifest, &error), QUARN_OK, "");
  EXPECT(quarn_manifest_json(manifest, &json, &size, &error), QUARN_ERR_BAD_HANDLE, "manifest");
  EXPECT(quarn_channel_close(channel, &error), QUARN_OK, "");
}

int main(void) {
  test_status_names();
  test_bad_handles();
  test_channel_misuse();
  test_channels();
  test_task_misuse();
  test_manifest_of_a_channel();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  puts("quarn_runner C interface: all checks passed");
  return 0;
}
