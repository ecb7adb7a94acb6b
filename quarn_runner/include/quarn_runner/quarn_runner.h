/*
 * quarn_runner: the runner's half of tracing, as a library with a plain C
 * interface. A program that runs tasks embeds it to create the channel that
 * the tracing DLL writes into, to start a program with its whole process tree
 * traced, to serve the task's runner pipe, to wait for the tree, and to read
 * what the tree touched.
 *
 * Conventions that hold for every function below:
 *
 *  - Every function returns a quarn_status: QUARN_OK, or the reason it
 *    failed. Its last parameter is a quarn_error* that may be NULL; when it
 *    is not, the function fills it on success (status QUARN_OK, empty
 *    message) and on failure (the status and a message that says what failed,
 *    naming the file, program or handle concerned). No C++ exception ever
 *    leaves the library.
 *  - Handles (quarn_channel*, quarn_task*, quarn_records*, quarn_manifest*)
 *    are opaque. They are not addresses: each is a number the library never
 *    hands out twice, and every call checks it against the live handles. A
 *    closed, foreign or NULL handle, or one of the wrong kind, gives
 *    QUARN_ERR_BAD_HANDLE and touches nothing. Every handle may be used from
 *    any thread; a handle closed while another thread uses it stays valid for
 *    that call.
 *  - Strings are UTF-8 and NUL-terminated in both directions (the system's
 *    UTF-16 is used inside). Input that is not well-formed UTF-8 gives
 *    QUARN_ERR_INVALID_ARGUMENT.
 *  - Ownership: the library never keeps a pointer the caller passed in past
 *    the call that took it (it copies what it needs), except a task's
 *    on_request callback and its context, used until the task's wait returns
 *    or the task is closed. Every pointer the library hands out points into
 *    memory that the handle named in that function's comment owns; it stays
 *    valid for as long as that comment says, and the caller never frees it.
 *  - On a platform other than Windows, channels, records and manifests work
 *    (a channel is an ordinary file there); starting a task gives
 *    QUARN_ERR_UNSUPPORTED.
 */
#ifndef QUARN_RUNNER_H
#define QUARN_RUNNER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(QUARN_RUNNER_BUILDING_DLL)
#define QUARN_API __declspec(dllexport)
#elif defined(_WIN32) && defined(QUARN_RUNNER_USING_DLL)
#define QUARN_API __declspec(dllimport)
#else
#define QUARN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status and message ------------------------------------------------ */

typedef int32_t quarn_status;

enum {
  QUARN_OK = 0,
  /* A NULL pointer where a value is needed, text that is not UTF-8, a value
     out of range, or settings not prepared by quarn_task_settings_init. */
  QUARN_ERR_INVALID_ARGUMENT = 1,
  /* Not a live handle of the kind the function takes. */
  QUARN_ERR_BAD_HANDLE = 2,
  /* Not available on this platform (starting a task outside Windows). */
  QUARN_ERR_UNSUPPORTED = 3,
  /* A system call failed; os_error holds its code. */
  QUARN_ERR_OS = 4,
  /* The channel cannot be made, or a file is not a channel. */
  QUARN_ERR_CHANNEL = 5,
  /* The program to start does not exist (not found on the search path). */
  QUARN_ERR_PROGRAM_NOT_FOUND = 6,
  /* The program exists but cannot be started (not a Windows program, ...). */
  QUARN_ERR_CANNOT_START = 7,
  /* The working directory given for the task does not exist (or is a file). */
  QUARN_ERR_NO_DIRECTORY = 8,
  /* The tracing DLL is missing or could not be placed into the program. */
  QUARN_ERR_TRACING = 9,
  /* The call does not fit the handle's state (for example a task whose wait
     failed: every later wait gives the same failure again). */
  QUARN_ERR_STATE = 10,
  /* Memory ran out inside the library. */
  QUARN_ERR_NO_MEMORY = 11,
  /* A fault inside the library; the message says where. */
  QUARN_ERR_INTERNAL = 12
};

/* A message buffer of this many bytes holds any message; a longer text is cut
   at a character boundary and ends in "...". */
#define QUARN_MESSAGE_CAPACITY 1024

typedef struct quarn_error {
  quarn_status status;
  /* The system's error code behind the failure (GetLastError on Windows,
     errno elsewhere); 0 when none. */
  uint32_t os_error;
  /* UTF-8, NUL-terminated; empty after success. */
  char message[QUARN_MESSAGE_CAPACITY];
} quarn_error;

/* A fixed English name for a status ("QUARN_OK", "QUARN_ERR_BAD_HANDLE", ...;
   "unknown status" for other values). Static storage: never freed. */
QUARN_API const char* quarn_status_name(quarn_status status);

/* The version of this interface, QUARN_RUNNER_VERSION at build time. */
#define QUARN_RUNNER_VERSION 1
QUARN_API uint32_t quarn_runner_version(void);

/* The product's version, "MAJOR.MINOR.PATCH" (as quarn_run --version and the
   manifest's "producer" give it); the interface version above changes only
   when this header does. Static storage: never freed. */
QUARN_API const char* quarn_runner_version_string(void);

/* ---- Channels ------------------------------------------------------------ */

typedef struct quarn_channel quarn_channel;

/* Sizes in bytes of a channel file: header, a fixed index, a data area. The
   smallest has no data area at all: every access overflows it, and its
   manifests are never complete. A size is the data area's room plus
   QUARN_CHANNEL_MIN_SIZE. */
#define QUARN_CHANNEL_MIN_SIZE UINT64_C(536870928)
#define QUARN_CHANNEL_MAX_SIZE UINT64_C(4831838223)
/* A data area of 1 GiB; free until used, the file being sparse. */
#define QUARN_CHANNEL_DEFAULT_SIZE UINT64_C(1610612752)

/* Creates a fresh channel file that tasks write into.
   path: the file to create (replacing one that is there) and keep; NULL for a
   temporary file that is removed when the channel is closed.
   size: QUARN_CHANNEL_MIN_SIZE to QUARN_CHANNEL_MAX_SIZE, or 0 for
   QUARN_CHANNEL_DEFAULT_SIZE.
   *channel receives the handle (NULL on failure). */
QUARN_API quarn_status quarn_channel_create(const char* path, uint64_t size, quarn_channel** channel,
                                            quarn_error* error);

/* A handle on an existing channel file, to read its records; the file is
   neither changed nor removed. A file whose size is not a channel's gives
   QUARN_ERR_CHANNEL. */
QUARN_API quarn_status quarn_channel_open(const char* path, quarn_channel** channel, quarn_error* error);

/* The channel file's full path. *path is owned by the channel and valid until
   it is closed. */
QUARN_API quarn_status quarn_channel_path(quarn_channel* channel, const char** path, quarn_error* error);

/* Closes the handle; a temporary channel file is removed once no task and no
   records handle uses it any more. NULL is accepted and does nothing. */
QUARN_API quarn_status quarn_channel_close(quarn_channel* channel, quarn_error* error);

/* ---- Records ------------------------------------------------------------- */

/* What a process tried to do with a path. */
enum {
  QUARN_MODE_READ = 0,
  QUARN_MODE_WRITE = 1,
  QUARN_MODE_READ_WRITE = 2,
  QUARN_MODE_READ_DIR = 3,
  QUARN_MODE_RENAME_TARGET = 4,
  QUARN_MODE_CREATE_DIR = 5
};

typedef struct quarn_records quarn_records;

typedef struct quarn_record {
  uint64_t slot;  /* the channel's slot, in the order slots were claimed */
  uint8_t mode;   /* QUARN_MODE_* */
  /* The path as recorded, in UTF-8 (a unit that is not part of a valid
     surrogate pair becomes U+FFFD) and as the exact UTF-16 units. Both are
     owned by the records handle and valid until the next quarn_records_next
     on it or its close. */
  const char* path;
  size_t path_size;  /* bytes, without the NUL */
  const uint16_t* path_units;
  size_t path_unit_count;
  int32_t path_lossy; /* nonzero when path is not the exact units */
} quarn_record;

typedef struct quarn_records_summary {
  uint64_t records;     /* published records */
  uint64_t damaged;     /* entries that are not a record; skipped */
  /* Nonzero: the channel overflowed and accesses were not recorded. The
     number of claimed slots is then lost and unpublished is 0. */
  int32_t overflowed;
  /* Slots claimed but never completed (a process ended while recording). */
  uint64_t unpublished;
} quarn_records_summary;

/* Maps the channel for reading. Call it after every process that writes into
   the channel has ended (for a task, after quarn_task_wait). */
QUARN_API quarn_status quarn_records_open(quarn_channel* channel, quarn_records** records,
                                          quarn_error* error);

/* The next published record in slot order: *has_record is 1 and *record is
   filled, or *has_record is 0 once every record has been seen. */
QUARN_API quarn_status quarn_records_next(quarn_records* records, quarn_record* record, int32_t* has_record,
                                          quarn_error* error);

/* Counts over the whole channel, whatever quarn_records_next has seen. A
   caller must check overflowed and unpublished: either means the records
   are not the whole story. */
QUARN_API quarn_status quarn_records_summary_get(quarn_records* records, quarn_records_summary* summary,
                                                 quarn_error* error);

/* Closes the handle and unmaps the channel. NULL is accepted. */
QUARN_API quarn_status quarn_records_close(quarn_records* records, quarn_error* error);

/* ---- Tasks ----------------------------------------------------------------- */

typedef struct quarn_task quarn_task;

/* One request a tool inside the task sent on the runner pipe, or a
   connection the pipe refused. */
enum {
  QUARN_REQUEST_IGNORE_INPUT = 0,
  QUARN_REQUEST_IGNORE_OUTPUT = 1,
  QUARN_REQUEST_GET_ENV = 2,
  QUARN_REQUEST_GET_ENVS = 3,
  /* A process outside the task connected (or one that could not be
     checked): the connection was closed before anything was read from it,
     and the refusal is said on standard error too. text: why, e.g.
     "process 1234 (C:\tools\x.exe) is not in the task". Nothing the task
     sees changes. */
  QUARN_REQUEST_REFUSED = 4
};
enum { QUARN_QUERY_TEXT = 0, QUARN_QUERY_PREFIX = 1 };

typedef struct quarn_request {
  int32_t kind;         /* QUARN_REQUEST_* */
  uint64_t connection;  /* the task's pipe connections, counted from 1 */
  /* IGNORE_*: the path the tool declared, made absolute by the tool;
     GET_ENV: the variable's name; GET_ENVS: the query text; REFUSED: the
     reason. Owned by the library and valid only during the callback. */
  const char* text;
  size_t text_size;     /* bytes, without the NUL */
  int32_t query_kind;   /* GET_ENVS: QUARN_QUERY_* */
  int32_t tracked;      /* GET_ENV, GET_ENVS: nonzero when asked as a tracked input */
} quarn_request;

/* Called for every request, on one of the pipe's threads, one call at a time,
   before the answer is sent; never after the task's wait has returned or the
   task is closed. It must return promptly and must not wait for or close the
   task it reports on. One exception: once quarn_task_interrupt has ended the
   task, its wait returns without waiting for a call still running (a callback
   that blocks cannot hold it); no further call begins, and quarn_task_close
   returns only once that call has returned. The answers themselves come from the task's
   environment (the caller's environment with the settings' env applied). */
typedef void (*quarn_request_callback)(void* context, const quarn_request* request);

/* Grace period: how long processes may outlive the task's root process before
   they are ended. */
#define QUARN_GRACE_DEFAULT_MS INT64_C(10000)
#define QUARN_GRACE_FOREVER INT64_C(-1)
#define QUARN_GRACE_MAX_MS INT64_C(4294966000)

typedef struct quarn_task_settings {
  /* Set by quarn_task_settings_init; a mismatch gives
     QUARN_ERR_INVALID_ARGUMENT (settings of another version or never
     prepared). */
  uint32_t struct_size;
  /* The program and its arguments (argc >= 1), passed on as they are, without
     a shell; the program is found as CreateProcess finds it. */
  const char* const* argv;
  size_t argc;
  /* "NAME=VALUE" entries set in the task's environment over the caller's own,
     in order (a later one replaces an earlier one). KEL_RUN_IPC_NAME is set
     by the library. */
  const char* const* env;
  size_t env_count;
  /* The task's working directory; NULL for the caller's. */
  const char* working_directory;
  /* The channel the task's processes write into; required unless no_trace.
     The task holds its own reference: the caller may close its handle. A
     task whose manifest is wanted needs a fresh channel of its own. */
  quarn_channel* channel;
  /* Nonzero: start without the tracing DLL (same job, pipe and waits). */
  int32_t no_trace;
  /* The tracing DLL; NULL for quarn_preload_windows.dll beside the module
     that holds this library (quarn_runner.dll, or the program it is linked
     into). A file the DLL's export table does not name
     quarn_preload_windows.dll (a renamed copy does) is QUARN_ERR_TRACING:
     any other DLL would load and trace nothing. */
  const char* dll_path;
  /* Milliseconds, 0 to QUARN_GRACE_MAX_MS, or QUARN_GRACE_FOREVER; default
     QUARN_GRACE_DEFAULT_MS. */
  int64_t grace_ms;
  /* A file, created afresh, that receives every pipe request as one JSON
     line; NULL: none. Naming the channel file is QUARN_ERR_INVALID_ARGUMENT. */
  const char* ipc_log_path;
  quarn_request_callback on_request; /* NULL: none */
  void* on_request_context;
} quarn_task_settings;

/* Fills *settings with the defaults (and struct_size); the caller then sets
   argv, argc and channel at least. */
QUARN_API quarn_status quarn_task_settings_init(quarn_task_settings* settings, quarn_error* error);

/* Starts the program with its whole process tree in one job, traced unless
   no_trace, with the runner pipe served for it. It inherits the caller's
   standard handles. On success the tree runs and *task receives its handle;
   on failure nothing of it is left running and *task is NULL. */
QUARN_API quarn_status quarn_task_start(const quarn_task_settings* settings, quarn_task** task,
                                        quarn_error* error);

/* quarn_task_start, and every traced process of the task also writes its
   entry into a process table of the task (a temporary file the library
   makes and deletes with the task): its id, its parent's, its image, its
   command line, its bitness, its start and end, and which process made each
   record. Read it with quarn_task_processes_json once the task's wait has
   returned. An untraced task (no_trace) is QUARN_ERR_INVALID_ARGUMENT. */
QUARN_API quarn_status quarn_task_start_with_processes(const quarn_task_settings* settings, quarn_task** task,
                                                       quarn_error* error);

typedef struct quarn_task_result {
  /* The root process's exit code; 0xFFFFFFFF, the code the library ends
     processes with, when the task was interrupted before the root ended. */
  uint32_t exit_code;
  /* Nonzero: processes outlived the root by the grace period and were ended
     (survivors counts them), or some could not be ended at all. */
  int32_t terminated;
  uint32_t survivors;
  /* Nonzero: quarn_task_interrupt ended the task. */
  int32_t interrupted;
} quarn_task_result;

/* Waits until every process of the tree has ended (ending those that outlive
   the grace period), then stops the pipe. A second wait gives the first one's
   result again; a failed wait stays failed. */
QUARN_API quarn_status quarn_task_wait(quarn_task* task, quarn_task_result* result, quarn_error* error);

/* The index-th process that the grace period ended (index below the result's
   survivors): its process id and its program's full path (UTF-8, "" when it
   could not be had), owned by the task and valid until it is closed. */
QUARN_API quarn_status quarn_task_survivor(quarn_task* task, size_t index, uint32_t* pid, const char** image,
                                           quarn_error* error);

/* Ends every process of the task at once, itself: the tree is terminated
   (exit code 0xFFFFFFFF) before this returns, whether or not a wait runs, so
   a caller that only follows the records sees them end soon. The wait (one
   running, or one called later) then returns with interrupted set. Calling it
   again, or after the tree has ended, does nothing more. Safe from any
   thread, also beside a wait, a follow or a close, for example the caller's
   own Ctrl+C handler (the library installs none). The grace period after the
   root's end is still carried out by the wait alone. */
QUARN_API quarn_status quarn_task_interrupt(quarn_task* task, quarn_error* error);

/* Paths the task's tools declared as ignored inputs (which 0) or outputs
   (which 1), each once, in the order they first came. *count, or the
   index-th path; the path is owned by the task and valid until it is closed. */
QUARN_API quarn_status quarn_task_ignored_count(quarn_task* task, int32_t which, size_t* count,
                                                quarn_error* error);
QUARN_API quarn_status quarn_task_ignored_path(quarn_task* task, int32_t which, size_t index,
                                               const char** path, quarn_error* error);

/* The process table of a task started with quarn_task_start_with_processes
   whose wait succeeded: UTF-8 JSON lines, one per traced process in the
   order they started their tracing, then one summary line of what the table
   could not say (the lines quarn_run --processes --json writes; the guide
   has their fields). *json is owned by the task and valid until it is closed;
   *size is its length in bytes (a NUL follows). A task started otherwise is
   QUARN_ERR_INVALID_ARGUMENT, one not waited for QUARN_ERR_STATE, a table
   that cannot be read QUARN_ERR_CHANNEL. */
QUARN_API quarn_status quarn_task_processes_json(quarn_task* task, const char** json, size_t* size,
                                                 quarn_error* error);

/* Closes the handle; a task still running is ended first. NULL is accepted. */
QUARN_API quarn_status quarn_task_close(quarn_task* task, quarn_error* error);

/* ---- Live records ------------------------------------------------------- */

/* quarn_records_follow's timeouts: return at once, or wait without limit. */
#define QUARN_FOLLOW_NOW INT64_C(0)
#define QUARN_FOLLOW_FOREVER INT64_C(-1)
/* The most records one call hands out; the rest come with the next call. */
#define QUARN_FOLLOW_BATCH_MAX 4096

/* The records a traced task's processes have published since the last call
   on this task, while the tree runs (no need to wait for it first).
   *records receives *count records (at most QUARN_FOLLOW_BATCH_MAX) in slot
   order, each slot once over all calls; they are owned by the task and
   valid until the next quarn_records_follow on it or its close.
   timeout_ms: how long to wait for at least one record or for the end when
   none is there yet: QUARN_FOLLOW_NOW, a number of milliseconds, or
   QUARN_FOLLOW_FOREVER. Calls that may wait look at the channel no more
   than once a millisecond (unless the last look left a full batch): a
   reader that looks without pause slows the writers, so a caller that
   loops on QUARN_FOLLOW_NOW, which looks at once, should pause itself. The
   writers never wait for the follower.
   *ended becomes 1 once the tree has ended and every slot has been handed
   out: no record follows, and the summary is final. The end is seen by
   this call itself (no process left in the task's job) or from a
   quarn_task_wait that has returned; either may run on another thread.
   summary (NULL: not wanted) receives the counts so far: records handed
   out, damaged entries passed over, the overflow flag as it stands, and
   unpublished (0 until ended: only the end tells a slot claimed but never
   completed from one about to be).
   Ordering: slots come in the order they were claimed, as
   quarn_records_next gives them after the task. A slot claimed but not yet
   published is neither skipped nor read early: it and every later slot
   wait until it is published, or until the tree has ended (it is then
   counted unpublished). So a process killed while recording holds the
   records after its slot back until the tree ends. A record handed out is
   final: a published entry never changes.
   The follow starts at the channel's first slot: it gives a task's own
   records only in a fresh channel. An untraced task is
   QUARN_ERR_INVALID_ARGUMENT. Calls on one task are served one at a time.
   quarn_task_close from another thread ends a waiting call soon (with the
   records there are; the handle is then bad for every later call); an
   interrupted task ends soon, with or without a wait running. */
QUARN_API quarn_status quarn_records_follow(quarn_task* task, int64_t timeout_ms, const quarn_record** records,
                                            size_t* count, int32_t* ended, quarn_records_summary* summary,
                                            quarn_error* error);

/* ---- Manifests ----------------------------------------------------------- */

typedef struct quarn_manifest quarn_manifest;

/* Reduces the channel's records into the task's dependency manifest: what it
   read before writing (with each path's state after the run), wrote, listed
   and asked for, each path once (docs/runner-guide.md has the schema).
   task: a task whose wait succeeded, traced into this channel, and the only
   task ever started into it, which held no records before (an untraced task,
   one traced into another channel, or one whose channel holds another task's
   records too is QUARN_ERR_INVALID_ARGUMENT: those records would pass for
   its own);
   its exit code, its tools' requests on the pipe and the processes the
   runner had to end go into the manifest, and its tracing DLL is left out.
   NULL: the channel alone (exit code 0, no requests).
   exclude: exclude_count folders left out with everything under them (a
   relative one is a folder under the current one); NULL when the count is 0.
   Outside Windows the states of paths are "unknown" and paths are taken as
   given. */
QUARN_API quarn_status quarn_manifest_build(quarn_channel* channel, quarn_task* task, const char* const* exclude,
                                            size_t exclude_count, quarn_manifest** manifest, quarn_error* error);

/* The manifest as one JSON document, UTF-8, ending in a newline. *json is
   owned by the manifest and valid until it is closed; *size is its length in
   bytes (a NUL follows). */
QUARN_API quarn_status quarn_manifest_json(quarn_manifest* manifest, const char** json, size_t* size,
                                           quarn_error* error);

/* *complete is 1 when no access can have gone unrecorded, 0 when the channel
   overflowed, a record was left unfinished or damaged, or processes had to be
   ended: a cache must not trust an incomplete manifest. */
QUARN_API quarn_status quarn_manifest_complete(quarn_manifest* manifest, int32_t* complete, quarn_error* error);

/* Closes the handle. NULL is accepted. */
QUARN_API quarn_status quarn_manifest_close(quarn_manifest* manifest, quarn_error* error);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_RUNNER_H */
