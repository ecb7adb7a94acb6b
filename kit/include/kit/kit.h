// The interception kit: inline hooks in transactions, payloads found by GUID,
// and creation of processes with a DLL added to their import table.
//
// Windows only (64-bit). Every transaction function returns a Windows error
// code, NO_ERROR (0) on success. Nothing here allocates or locks on the path
// of a hooked call: the kit works at attach, detach and process creation only.
#pragma once

#include <windows.h>

#include <cstdint>

// True only in a process that carries the kit's helper mark.
BOOL DetourIsHelperProcess(void);

// In a process created by DetourCreateProcessWithDllEx*, puts the import table
// back as the image had it and returns TRUE. Elsewhere returns FALSE with the
// last error ERROR_MOD_NOT_FOUND.
BOOL DetourRestoreAfterWith(void);

// Finds a payload placed by DetourCopyPayloadToProcess in this process. Returns
// its address and sets *size (if size is not null); returns null and sets *size
// to 0 when there is none.
PVOID DetourFindPayloadEx(REFGUID guid, DWORD* size);

// Places a copy of `size` bytes at `data` into `process` under `guid`. The
// process handle needs PROCESS_VM_OPERATION and PROCESS_VM_WRITE.
BOOL DetourCopyPayloadToProcess(HANDLE process, REFGUID guid, LPCVOID data, DWORD size);

// Transactions: attaches and detaches take effect together at commit; if any
// of them failed, the commit applies none and returns that error. Only one
// transaction may be open at a time (ERROR_INVALID_OPERATION otherwise).
LONG DetourTransactionBegin(void);
// Enlists a thread: suspended during the commit, its instruction pointer moved
// out of patched bytes if needed. The calling thread itself needs nothing.
LONG DetourUpdateThread(HANDLE thread);
// *slot holds the target; after a successful commit it holds the trampoline
// through which `detour` calls the replaced code.
LONG DetourAttach(PVOID* slot, PVOID detour);
// *slot holds the trampoline from DetourAttach; after commit the target has its
// original bytes again and *slot holds the target.
LONG DetourDetach(PVOID* slot, PVOID detour);
LONG DetourTransactionCommit(void);

typedef BOOL(WINAPI* DetourCreateProcessRoutineW)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                                  LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                                  LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
typedef BOOL(WINAPI* DetourCreateProcessRoutineA)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES,
                                                  LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                                  LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION);

// Creates a process through `create` (called with CREATE_SUSPENDED added, and
// with a zeroed PROCESS_INFORMATION of the kit's own when the caller passed
// none), then adds `dll` (importing its ordinal 1) first to the child's import
// table. On failure the child is terminated with 0xFFFFFFFF and FALSE returned.
// The child's main thread is resumed unless the caller asked for CREATE_SUSPENDED.
BOOL DetourCreateProcessWithDllExW(LPCWSTR application_name, LPWSTR command_line,
                                   LPSECURITY_ATTRIBUTES process_attributes,
                                   LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                   DWORD creation_flags, LPVOID environment,
                                   LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                   LPPROCESS_INFORMATION process_information, LPCSTR dll,
                                   DetourCreateProcessRoutineW create);
BOOL DetourCreateProcessWithDllExA(LPCSTR application_name, LPSTR command_line,
                                   LPSECURITY_ATTRIBUTES process_attributes,
                                   LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                   DWORD creation_flags, LPVOID environment,
                                   LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                                   LPPROCESS_INFORMATION process_information, LPCSTR dll,
                                   DetourCreateProcessRoutineA create);

namespace kit {
// The creation routines of the context form below: CreateProcessW's (or
// CreateProcessA's) arguments, then the context the caller handed in. What a
// routine needs to know or report travels in its context, never in a global,
// so that several threads may start processes at once.
using CreateProcessRoutineW = BOOL (*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                       LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION, void* context);
using CreateProcessRoutineA = BOOL (*)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                       LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION, void* context);

// DetourCreateProcessWithDllEx* with a context: `create` is called as there
// (CREATE_SUSPENDED added, the kit's zeroed PROCESS_INFORMATION when the
// caller passed none) and is given `context` as its last argument. A null
// `create` is CreateProcessW (CreateProcessA). The two named functions are
// thin forms of these.
BOOL create_process_with_dll(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                             LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                             LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                             LPPROCESS_INFORMATION process_information, LPCSTR dll, CreateProcessRoutineW create,
                             void* context);
BOOL create_process_with_dll(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                             LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                             LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup_info,
                             LPPROCESS_INFORMATION process_information, LPCSTR dll, CreateProcessRoutineA create,
                             void* context);

// Ends a child created suspended that must not run (it could not be made
// ready): terminates it with 0xFFFFFFFF, closes both its handles and clears
// them in `pi` so that the caller cannot close them a second time, and leaves
// `error` as the thread's last error. Returns FALSE, for the failing caller.
BOOL abandon_child(LPPROCESS_INFORMATION pi, DWORD error);

// For a creation routine that sees the system's creation of the child (a
// hook of NtCreateUserProcess): where the child `process` starts, as that
// creation reported it (its image information: the entry point's address and
// the image's machine). Inside create_process_with_dll on this thread, the
// kit then finds the child's image from there instead of asking the child's
// first thread, one call to the system less; it checks the image it reads
// there all the same. Anywhere else, and for any later note of the same
// creation, it does nothing.
void note_child_start(HANDLE process, std::uint64_t entry, std::uint16_t machine);

// A payload that the kit's creation of this process placed with it (in the
// restore block, in its header page or past its image, where every payload
// copied while the kit creates a child goes), and nowhere else: its data, or null with *size = 0. Unlike
// DetourFindPayloadEx it never walks the address space (about 0.06 ms under
// Wine), so a payload that a process may or may not have costs nothing to
// look for when it is not there.
PVOID find_creation_payload(REFGUID guid, DWORD* size);

// TRUE in the kit's own helper process alone: the helper's command line and
// no restore record, which every process the kit created has. Unlike
// DetourIsHelperProcess it never walks the address space for a helper-mark
// payload (about 0.06 ms of every process's start under Wine). Cached after
// the first call.
bool is_kit_helper_process();

// For the kit's own tests: every commit in this process refuses as a failed
// attach would, applying nothing (on), or commits as usual (off). The
// processes of a task get that fault only from a test's runner, through the
// kit's settings (KIT_FAULT_REFUSE_COMMITS in kit_core/kit_settings.h).
void refuse_commits_for_tests(bool on);
}  // namespace kit

// The entry a DLL used with DetourCreateProcessWithDllEx* exports as ordinal 1
// (the import the kit writes into the child names that ordinal). Harmless.
// C++ linkage: in a .def file write
//   DetourFinishHelperProcess = _Z25DetourFinishHelperProcessP6HWND__P11HINSTANCE__Pci @1 NONAME
VOID CALLBACK DetourFinishHelperProcess(HWND, HINSTANCE, LPSTR, INT);
