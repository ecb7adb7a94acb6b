#include "kit/kit.h"

BOOL DetourIsHelperProcess(void) { return FALSE; }
BOOL DetourRestoreAfterWith(void) { SetLastError(ERROR_MOD_NOT_FOUND); return FALSE; }
PVOID DetourFindPayloadEx(REFGUID, DWORD* size) { if (size) *size = 0; return nullptr; }
BOOL DetourCopyPayloadToProcess(HANDLE, REFGUID, LPCVOID, DWORD) { return FALSE; }
LONG DetourTransactionBegin(void) { return NO_ERROR; }
LONG DetourUpdateThread(HANDLE) { return NO_ERROR; }
LONG DetourAttach(PVOID*, PVOID) { return ERROR_NOT_SUPPORTED; }
LONG DetourDetach(PVOID*, PVOID) { return ERROR_NOT_SUPPORTED; }
LONG DetourTransactionCommit(void) { return NO_ERROR; }
BOOL DetourCreateProcessWithDllExW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION, LPCSTR, DetourCreateProcessRoutineW) { return FALSE; }
BOOL DetourCreateProcessWithDllExA(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION, LPCSTR, DetourCreateProcessRoutineA) { return FALSE; }
VOID CALLBACK DetourFinishHelperProcess(HWND, HINSTANCE, LPSTR, INT) {}
