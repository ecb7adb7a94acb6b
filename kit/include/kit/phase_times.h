// Phase times: how long the steps of starting a traced process take, for
// finding where start-up goes. Off unless the runner asks for them: in the
// runner by enable(), in the task's processes by the kit's settings that the
// runner placed into the root (kit_core/kit_settings.h) and that the kit
// hands on to every child. Never from a task's environment: a task cannot
// make its processes write a file. The lines go to the file named, which
// each process appends its lines to. A line reads
//   phase <pid> <program> <name> <start ms> <duration ms>
// where the start is the system-wide performance counter in milliseconds, so
// that the lines of parent and child can be set side by side.
//
// Noting a phase costs a counter read and one store into a fixed table; the
// lines are written only by flush(), which a process calls where writing a
// file is safe and records nothing (the DLL: after its hooks are removed).
#pragma once

#include <cstdint>
#include <string>

namespace kit::phase {

// Phase times on for this process, written to `file` (the runner's own
// phases; its task's come with the kit's settings). Call before the first
// phase is noted.
void enable(const std::u16string& file);
bool enabled();
std::int64_t now();  // performance-counter ticks; 0 when phase times are off
// Notes `name` (a string literal: only the pointer is kept) as having run
// from `start` (a value of now()) until now.
void note(const char* name, std::int64_t start);
// Writes and forgets every phase noted so far.
void flush();

class Scope {
 public:
  explicit Scope(const char* name) : name_(name), start_(now()) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (start_ != 0) note(name_, start_);
  }

 private:
  const char* name_;
  std::int64_t start_;
};

}  // namespace kit::phase
