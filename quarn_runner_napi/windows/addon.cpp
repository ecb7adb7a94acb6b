// quarn_runner_napi: the runner's side for a task runner written in
// JavaScript, over the C interface of quarn_runner (linked statically: the
// addon is one file, with the tracing DLLs beside it).
//
// Nothing that waits runs on the JavaScript thread. Each task has a thread of
// its own that starts it, follows its records as they are published (while a
// second thread waits for its tree) and builds its manifest; everything it
// learns travels to JavaScript through one thread-safe function per task, as
// events handed to the dispatcher that index.js passes in:
//   { type: 'request', kind, connection, text, queryKind?, tracked? }
//   { type: 'records', records: [{ slot, mode, path }, ...] }
//   { type: 'done', exitCode, interrupted, terminated, survivors, ignored, manifest, complete, summary }
//   { type: 'error', code, message }            (the task could not start or be waited for)
// A thread per task rather than the libuv pool: a task may run for minutes,
// and a pool of four would stall the fifth task and every fs call behind it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "napi_functions.h"
#include "quarn_runner/quarn_runner.h"
#include "quarn_shared/access_record.h"

namespace quarn_runner_napi {

using lum_client_napi::napi;
using lum_client_napi::NapiFunctions;
using lum_client_napi::read_utf8;

namespace {

// Records travel in batches: one event per batch keeps the JavaScript side's
// cost per record low without holding a record back for long. A task has at
// most RECORDS_IN_FLIGHT batches waiting for the event loop: Node-API hands a
// thread-safe function's whole queue over in one turn of the loop, so without
// a bound eight tasks ending at once would stall it for every record they
// hold (measured: over 100 ms for 40,000 records). The task's own thread
// waits instead; requests and the end are never held back.
constexpr size_t RECORD_BATCH = 128;
constexpr int RECORDS_IN_FLIGHT = 1;

struct Failure {
  std::string code;  // the status's name, as the C interface gives it
  std::string message;
};

struct Survivor {
  uint32_t pid = 0;
  std::string image;
};

struct Record {
  uint64_t slot = 0;
  uint8_t mode = 0;
  std::string path;
};

struct Request {
  int32_t kind = 0;
  uint64_t connection = 0;
  std::string text;
  int32_t query_kind = 0;
  int32_t tracked = 0;
};

struct Done {
  quarn_task_result result{};
  std::vector<Survivor> survivors;
  std::vector<std::string> ignored[2];
  bool traced = false;
  std::string manifest;  // JSON; empty without tracing
  int32_t complete = 0;
  quarn_records_summary summary{};
};

struct Task;

struct Event {
  enum Kind { REQUEST, RECORDS, DONE, ERROR } kind;
  Task* task = nullptr;  // RECORDS: whose flow to release once delivered
  Request request;
  std::vector<Record> records;
  Done done;
  Failure failure;
};

struct Settings {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
  bool has_cwd = false;
  int64_t grace_ms = QUARN_GRACE_DEFAULT_MS;
  uint64_t channel_size = 0;
  bool no_trace = false;
  bool on_request = false;
  bool records = true;
  std::vector<std::string> exclude;
};

// Shared by the JavaScript handle (for interrupt), the task's thread and the
// pipe's callback; freed when the last of them lets go.
struct Task {
  Settings settings;
  napi_threadsafe_function events = nullptr;
  std::thread thread;
  std::mutex lock;            // guards posting against the release below
  bool released = false;      // no event may be posted any more
  quarn_task* handle = nullptr;
  std::atomic<bool> interrupt_wanted{false};
  std::mutex flow_lock;
  std::condition_variable flow;
  int in_flight = 0;          // record batches posted and not yet delivered
  bool flow_closed = false;   // the environment is going: stop waiting

  // A batch of records: waits while RECORDS_IN_FLIGHT are on their way.
  void post_records(std::unique_ptr<Event> event) {
    {
      std::unique_lock<std::mutex> guard(flow_lock);
      flow.wait(guard, [this] { return in_flight < RECORDS_IN_FLIGHT || flow_closed; });
      if (flow_closed) return;
      ++in_flight;
    }
    event->task = this;
    post(std::move(event));
  }

  // A batch was delivered (or dropped at the environment's end).
  void records_delivered() {
    std::lock_guard<std::mutex> guard(flow_lock);
    --in_flight;
    flow.notify_all();
  }

  void close_flow() {
    std::lock_guard<std::mutex> guard(flow_lock);
    flow_closed = true;
    flow.notify_all();
  }

  // Hands an event to JavaScript; dropped once the task's events are closed
  // (an environment being torn down, or the end already posted).
  void post(std::unique_ptr<Event> event) {
    Task* flow = event->task;
    bool sent = false;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!released && events &&
          napi().napi_call_threadsafe_function(events, event.get(), napi_tsfn_nonblocking) == napi_ok) {
        event.release();
        sent = true;
      }
    }
    if (!sent && flow) flow->records_delivered();
  }

  // The last event: posted, then the thread-safe function let go, so that
  // its finaliser (on the JavaScript thread) joins this thread and frees the
  // task.
  void finish(std::unique_ptr<Event> event) {
    std::lock_guard<std::mutex> guard(lock);
    if (released) return;
    if (napi().napi_call_threadsafe_function(events, event.get(), napi_tsfn_nonblocking) == napi_ok) {
      event.release();
    }
    released = true;
    napi().napi_release_threadsafe_function(events, napi_tsfn_release);
  }
};

Failure failure_of(const quarn_error& error) {
  return Failure{quarn_status_name(error.status), error.message};
}

// The pipe's callback: copies the request (valid only during the call) and
// returns at once; the tool's answer never waits on JavaScript.
void on_request(void* context, const quarn_request* request) {
  auto* task = static_cast<Task*>(context);
  auto event = std::make_unique<Event>();
  event->kind = Event::REQUEST;
  event->request.kind = request->kind;
  event->request.connection = request->connection;
  event->request.text.assign(request->text ? request->text : "", request->text_size);
  event->request.query_kind = request->query_kind;
  event->request.tracked = request->tracked;
  task->post(std::move(event));
}

// How long one follow call waits for a record before it looks again; the
// library looks at the channel about every millisecond meanwhile, and an
// interrupt ends the wait at once.
constexpr int64_t FOLLOW_WAIT_MS = 1000;

// Every record of the running task as it is published, in batches, until
// the follow reports the end.
bool follow_records(Task& task, quarn_task* handle, Failure& failure) {
  for (;;) {
    const quarn_record* records = nullptr;
    size_t count = 0;
    int32_t ended = 0;
    quarn_error error;
    if (quarn_records_follow(handle, FOLLOW_WAIT_MS, &records, &count, &ended, nullptr, &error) != QUARN_OK) {
      failure = failure_of(error);
      return false;
    }
    for (size_t i = 0; i < count;) {
      auto batch = std::make_unique<Event>();
      batch->kind = Event::RECORDS;
      for (size_t n = 0; n < RECORD_BATCH && i < count; ++n, ++i) {
        batch->records.push_back(Record{records[i].slot, records[i].mode,
                                        std::string(records[i].path, records[i].path_size)});
      }
      task.post_records(std::move(batch));
    }
    if (ended) return true;
  }
}

// What the task's thread does, start to end. Every failure ends in an error
// event; a task that started is always waited for and closed here.
void run(std::shared_ptr<Task> task) {
  const Settings& s = task->settings;
  quarn_error error;
  quarn_channel* channel = nullptr;
  auto fail = [&](const Failure& failure) {
    auto event = std::make_unique<Event>();
    event->kind = Event::ERROR;
    event->failure = failure;
    task->finish(std::move(event));
  };
  if (!s.no_trace && quarn_channel_create(nullptr, s.channel_size, &channel, &error) != QUARN_OK) {
    fail(failure_of(error));
    return;
  }
  std::vector<const char*> argv;
  for (const std::string& a : s.argv) argv.push_back(a.c_str());
  std::vector<const char*> env;
  for (const std::string& e : s.env) env.push_back(e.c_str());
  quarn_task_settings settings;
  quarn_task_settings_init(&settings, nullptr);
  settings.argv = argv.data();
  settings.argc = argv.size();
  settings.env = env.empty() ? nullptr : env.data();
  settings.env_count = env.size();
  settings.working_directory = s.has_cwd ? s.cwd.c_str() : nullptr;
  settings.channel = channel;
  settings.no_trace = s.no_trace ? 1 : 0;
  settings.grace_ms = s.grace_ms;
  if (s.on_request) {
    settings.on_request = on_request;
    settings.on_request_context = task.get();
  }
  quarn_task* handle = nullptr;
  if (quarn_task_start(&settings, &handle, &error) != QUARN_OK) {
    quarn_channel_close(channel, nullptr);
    fail(failure_of(error));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(task->lock);
    task->handle = handle;
  }
  // An abort that came while the task was starting.
  if (task->interrupt_wanted.load()) quarn_task_interrupt(handle, nullptr);

  auto event = std::make_unique<Event>();
  event->kind = Event::DONE;
  Done& done = event->done;
  Failure failure;
  bool ok = true;
  if (channel && s.records) {
    // Live: the records as the task's processes publish them, until the
    // tree has ended and every slot is handed out. The wait runs beside the
    // follow, as it must for the task's end to come as it should: it is the
    // wait that ends the processes that outlive the grace period (an
    // interrupt ends the tree by itself).
    quarn_status waited = QUARN_OK;
    quarn_error wait_error;
    std::thread waiter([&] { waited = quarn_task_wait(handle, &done.result, &wait_error); });
    ok = follow_records(*task, handle, failure);
    if (!ok) quarn_task_interrupt(handle, nullptr);
    waiter.join();
    if (ok && waited != QUARN_OK) {
      ok = false;
      failure = failure_of(wait_error);
    }
  } else {
    ok = quarn_task_wait(handle, &done.result, &error) == QUARN_OK;
    if (!ok) failure = failure_of(error);
  }
  for (uint32_t i = 0; ok && i < done.result.survivors; ++i) {
    Survivor survivor;
    const char* image = nullptr;
    if (quarn_task_survivor(handle, i, &survivor.pid, &image, nullptr) == QUARN_OK && image) survivor.image = image;
    done.survivors.push_back(std::move(survivor));
  }
  for (int32_t which = 0; ok && which < 2; ++which) {
    size_t count = 0;
    quarn_task_ignored_count(handle, which, &count, nullptr);
    for (size_t i = 0; i < count; ++i) {
      const char* path = nullptr;
      if (quarn_task_ignored_path(handle, which, i, &path, nullptr) == QUARN_OK && path) {
        done.ignored[which].emplace_back(path);
      }
    }
  }
  done.traced = channel != nullptr;
  if (ok && channel) {
    quarn_records* records = nullptr;
    if (quarn_records_open(channel, &records, &error) == QUARN_OK) {
      quarn_records_summary_get(records, &done.summary, nullptr);
      quarn_records_close(records, nullptr);
    }
    std::vector<const char*> exclude;
    for (const std::string& e : s.exclude) exclude.push_back(e.c_str());
    quarn_manifest* manifest = nullptr;
    if (quarn_manifest_build(channel, handle, exclude.empty() ? nullptr : exclude.data(), exclude.size(), &manifest,
                             &error) == QUARN_OK) {
      const char* json = nullptr;
      size_t size = 0;
      quarn_manifest_json(manifest, &json, &size, nullptr);
      if (json) done.manifest.assign(json, size);
      quarn_manifest_complete(manifest, &done.complete, nullptr);
      quarn_manifest_close(manifest, nullptr);
    } else {
      ok = false;
      failure = failure_of(error);
    }
  }
  {
    std::lock_guard<std::mutex> guard(task->lock);
    task->handle = nullptr;
  }
  // Closing returns only once a request callback still running has
  // returned; no callback begins after it.
  quarn_task_close(handle, nullptr);
  quarn_channel_close(channel, nullptr);
  if (!ok) {
    fail(failure);
    return;
  }
  task->finish(std::move(event));
}

// ---- JavaScript values ----------------------------------------------------

napi_value string(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  napi().napi_create_string_utf8(env, text.data(), text.size(), &value);
  return value;
}

napi_value number(napi_env env, double n) {
  napi_value value = nullptr;
  napi().napi_create_double(env, n, &value);
  return value;
}

napi_value boolean(napi_env env, bool b) {
  napi_value value = nullptr;
  napi().napi_get_boolean(env, b, &value);
  return value;
}

napi_value object(napi_env env) {
  napi_value value = nullptr;
  napi().napi_create_object(env, &value);
  return value;
}

void set(napi_env env, napi_value target, const char* name, napi_value value) {
  napi().napi_set_named_property(env, target, name, value);
}

napi_value strings(napi_env env, const std::vector<std::string>& list) {
  napi_value array = nullptr;
  napi().napi_create_array_with_length(env, list.size(), &array);
  for (size_t i = 0; i < list.size(); ++i) napi().napi_set_element(env, array, uint32_t(i), string(env, list[i]));
  return array;
}

const char* request_kind_name(int32_t kind) {
  switch (kind) {
    case QUARN_REQUEST_IGNORE_INPUT: return "ignoreInput";
    case QUARN_REQUEST_IGNORE_OUTPUT: return "ignoreOutput";
    case QUARN_REQUEST_GET_ENV: return "getEnv";
    case QUARN_REQUEST_GET_ENVS: return "getEnvs";
    case QUARN_REQUEST_REFUSED: return "refused";
  }
  return "unknown";
}

napi_value event_value(napi_env env, const Event& event) {
  napi_value out = object(env);
  switch (event.kind) {
    case Event::REQUEST: {
      const Request& r = event.request;
      set(env, out, "type", string(env, "request"));
      set(env, out, "kind", string(env, request_kind_name(r.kind)));
      set(env, out, "connection", number(env, double(r.connection)));
      set(env, out, "text", string(env, r.text));
      if (r.kind == QUARN_REQUEST_GET_ENV || r.kind == QUARN_REQUEST_GET_ENVS) {
        set(env, out, "tracked", boolean(env, r.tracked != 0));
      }
      if (r.kind == QUARN_REQUEST_GET_ENVS) {
        set(env, out, "queryKind", string(env, r.query_kind == QUARN_QUERY_PREFIX ? "prefix" : "text"));
      }
      break;
    }
    case Event::RECORDS: {
      set(env, out, "type", string(env, "records"));
      napi_value array = nullptr;
      napi().napi_create_array_with_length(env, event.records.size(), &array);
      for (size_t i = 0; i < event.records.size(); ++i) {
        const Record& r = event.records[i];
        napi_value record = object(env);
        set(env, record, "slot", number(env, double(r.slot)));
        const std::string_view mode = quarn::access_mode_name(r.mode);
        set(env, record, "mode", string(env, std::string(mode)));
        set(env, record, "path", string(env, r.path));
        napi().napi_set_element(env, array, uint32_t(i), record);
      }
      set(env, out, "records", array);
      break;
    }
    case Event::DONE: {
      const Done& d = event.done;
      set(env, out, "type", string(env, "done"));
      set(env, out, "exitCode", number(env, d.result.exit_code));
      set(env, out, "interrupted", boolean(env, d.result.interrupted != 0));
      set(env, out, "terminated", boolean(env, d.result.terminated != 0));
      napi_value survivors = nullptr;
      napi().napi_create_array_with_length(env, d.survivors.size(), &survivors);
      for (size_t i = 0; i < d.survivors.size(); ++i) {
        napi_value survivor = object(env);
        set(env, survivor, "pid", number(env, d.survivors[i].pid));
        set(env, survivor, "image", string(env, d.survivors[i].image));
        napi().napi_set_element(env, survivors, uint32_t(i), survivor);
      }
      set(env, out, "survivors", survivors);
      napi_value ignored = object(env);
      set(env, ignored, "inputs", strings(env, d.ignored[0]));
      set(env, ignored, "outputs", strings(env, d.ignored[1]));
      set(env, out, "ignored", ignored);
      if (d.traced) {
        set(env, out, "manifest", string(env, d.manifest));
        set(env, out, "complete", boolean(env, d.complete != 0));
        napi_value summary = object(env);
        set(env, summary, "records", number(env, double(d.summary.records)));
        set(env, summary, "damaged", number(env, double(d.summary.damaged)));
        set(env, summary, "overflowed", boolean(env, d.summary.overflowed != 0));
        set(env, summary, "unpublished", number(env, double(d.summary.unpublished)));
        set(env, out, "summary", summary);
      }
      break;
    }
    case Event::ERROR:
      set(env, out, "type", string(env, "error"));
      set(env, out, "code", string(env, event.failure.code));
      set(env, out, "message", string(env, event.failure.message));
      break;
  }
  return out;
}

// On the JavaScript thread: one event to the dispatcher. env is NULL while
// the environment is being torn down; the event is then only freed.
void call_js(napi_env env, napi_value dispatcher, void*, void* data) {
  std::unique_ptr<Event> event(static_cast<Event*>(data));
  if (env && dispatcher) {
    napi_value undefined = nullptr;
    napi().napi_get_undefined(env, &undefined);
    napi_value argument = event_value(env, *event);
    napi().napi_call_function(env, undefined, dispatcher, 1, &argument, nullptr);
  }
  if (event->task) event->task->records_delivered();
}

// The thread-safe function is gone (the end was posted, or the environment
// is torn down with the task still running: then it is interrupted, so that
// no process of it outlives its runner). Joins the task's thread.
void events_finalised(napi_env, void* data, void*) {
  auto* holder = static_cast<std::shared_ptr<Task>*>(data);
  Task& task = **holder;
  {
    std::lock_guard<std::mutex> guard(task.lock);
    task.released = true;
    task.interrupt_wanted = true;
    if (task.handle) quarn_task_interrupt(task.handle, nullptr);
  }
  task.close_flow();
  if (task.thread.joinable()) task.thread.join();
  delete holder;
}

void handle_finalised(napi_env, void* data, void*) { delete static_cast<std::shared_ptr<Task>*>(data); }

void throw_error(napi_env env, const char* code, const std::string& message) {
  napi().napi_throw_error(env, code, message.c_str());
}

// ---- Reading the options ----------------------------------------------------

bool get(napi_env env, napi_value from, const char* name, napi_value* value, napi_valuetype* type) {
  if (napi().napi_get_named_property(env, from, name, value) != napi_ok) return false;
  return napi().napi_typeof(env, *value, type) == napi_ok;
}

bool strings_of(napi_env env, napi_value value, std::vector<std::string>& out) {
  bool is_array = false;
  if (napi().napi_is_array(env, value, &is_array) != napi_ok || !is_array) return false;
  uint32_t length = 0;
  napi().napi_get_array_length(env, value, &length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value item = nullptr;
    std::string text;
    if (napi().napi_get_element(env, value, i, &item) != napi_ok || read_utf8(env, item, text) != napi_ok) return false;
    out.push_back(std::move(text));
  }
  return true;
}

// start(options, dispatcher): options as index.js normalised them (argv,
// env as NAME=VALUE strings, cwd, graceMs, channelSize, noTrace, exclude,
// onRequest and records as booleans). Returns the handle for interrupt().
napi_value start(napi_env env, napi_callback_info info) noexcept {
  const NapiFunctions& n = napi();
  size_t argc = 2;
  napi_value args[2] = {nullptr, nullptr};
  n.napi_get_cb_info(env, info, &argc, args, nullptr, nullptr);
  napi_valuetype type = napi_undefined;
  if (argc < 2 || n.napi_typeof(env, args[1], &type) != napi_ok || type != napi_function) {
    throw_error(env, "ERR_INVALID_ARG_TYPE", "start(options, dispatcher): dispatcher must be a function");
    return nullptr;
  }
  auto task = std::make_shared<Task>();
  Settings& s = task->settings;
  napi_value value = nullptr;
  if (!get(env, args[0], "argv", &value, &type) || !strings_of(env, value, s.argv) || s.argv.empty()) {
    throw_error(env, "ERR_INVALID_ARG_TYPE", "argv must be a non-empty array of strings");
    return nullptr;
  }
  if (!get(env, args[0], "env", &value, &type) || !strings_of(env, value, s.env)) {
    throw_error(env, "ERR_INVALID_ARG_TYPE", "env must be an array of NAME=VALUE strings");
    return nullptr;
  }
  if (!get(env, args[0], "exclude", &value, &type) || !strings_of(env, value, s.exclude)) {
    throw_error(env, "ERR_INVALID_ARG_TYPE", "exclude must be an array of strings");
    return nullptr;
  }
  if (get(env, args[0], "cwd", &value, &type) && type == napi_string) {
    s.has_cwd = read_utf8(env, value, s.cwd) == napi_ok;
  }
  double d = 0;
  if (get(env, args[0], "graceMs", &value, &type) && type == napi_number) {
    n.napi_get_value_double(env, value, &d);
    s.grace_ms = int64_t(d);
  }
  if (get(env, args[0], "channelSize", &value, &type) && type == napi_number) {
    n.napi_get_value_double(env, value, &d);
    s.channel_size = uint64_t(d);
  }
  bool flag = false;
  if (get(env, args[0], "noTrace", &value, &type) && type == napi_boolean) {
    n.napi_get_value_bool(env, value, &flag);
    s.no_trace = flag;
  }
  if (get(env, args[0], "onRequest", &value, &type) && type == napi_boolean) {
    n.napi_get_value_bool(env, value, &flag);
    s.on_request = flag;
  }
  if (get(env, args[0], "records", &value, &type) && type == napi_boolean) {
    n.napi_get_value_bool(env, value, &flag);
    s.records = flag;
  }

  napi_value name = string(env, "quarn_runner task");
  auto* events_holder = new std::shared_ptr<Task>(task);
  // Referenced: a running task keeps the process alive, as a child process
  // does, until its end has been delivered.
  if (n.napi_create_threadsafe_function(env, args[1], nullptr, name, 0, 1, events_holder, events_finalised,
                                        nullptr, call_js, &task->events) != napi_ok) {
    delete events_holder;
    throw_error(env, "ERR_QUARN_RUNNER_NAPI", "cannot create the task's event function");
    return nullptr;
  }
  napi_value handle = nullptr;
  auto* handle_holder = new std::shared_ptr<Task>(task);
  if (n.napi_create_external(env, handle_holder, handle_finalised, nullptr, &handle) != napi_ok) {
    delete handle_holder;
    handle = nullptr;
  }
  task->thread = std::thread(run, task);
  return handle;
}

// interrupt(handle): ends the task's tree (now, or as soon as it has started).
napi_value interrupt(napi_env env, napi_callback_info info) noexcept {
  size_t argc = 1;
  napi_value arg = nullptr;
  napi().napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr);
  void* data = nullptr;
  if (argc < 1 || napi().napi_get_value_external(env, arg, &data) != napi_ok || !data) {
    throw_error(env, "ERR_INVALID_ARG_TYPE", "interrupt(handle): not a task handle");
    return nullptr;
  }
  Task& task = **static_cast<std::shared_ptr<Task>*>(data);
  std::lock_guard<std::mutex> guard(task.lock);
  task.interrupt_wanted = true;
  if (task.handle) quarn_task_interrupt(task.handle, nullptr);
  return nullptr;
}

napi_value version(napi_env env, napi_callback_info) noexcept {
  return string(env, quarn_runner_version_string());
}

napi_value register_module(napi_env env, napi_value exports) {
  struct Export {
    const char* name;
    napi_callback function;
  };
  for (const Export& e : {Export{"start", start}, Export{"interrupt", interrupt}, Export{"version", version}}) {
    napi_value function = nullptr;
    if (napi().napi_create_function(env, e.name, NAPI_AUTO_LENGTH, e.function, nullptr, &function) == napi_ok) {
      napi().napi_set_named_property(env, exports, e.name, function);
    }
  }
  return exports;
}

}  // namespace

}  // namespace quarn_runner_napi

extern "C" __declspec(dllexport) napi_value napi_register_module_v1(napi_env env, napi_value exports) noexcept {
  if (!lum_client_napi::bind_napi_or_throw(env, "quarn_runner")) return nullptr;
  return quarn_runner_napi::register_module(env, exports);
}
