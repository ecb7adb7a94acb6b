// The import-table slot of one of the DLL's own imports. Reading a slot gives
// the function in its system DLL, where taking the function's address in a
// static initialiser would give this module's own jump stub.
//
// The slot's symbol is __imp_NAME in 64-bit code. In 32-bit code the system
// functions are stdcall, and the import libraries name the slot after the
// decorated name, __imp__NAME@BYTES (BYTES: the size of the arguments, 4 per
// argument for every function imported this way); a wrong BYTES fails the link.
#pragma once

#ifdef _WIN64
#define QUARN_IMPORT_SLOT(name, bytes) extern "C" void* __imp_##name
#define QUARN_IMPORT(name) __imp_##name
#else
#define QUARN_IMPORT_SLOT(name, bytes) extern "C" void* quarn_import_##name __asm__("__imp__" #name "@" #bytes)
#define QUARN_IMPORT(name) quarn_import_##name
#endif
