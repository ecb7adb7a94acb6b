/* The first start file of the 32-bit tree's deliverables (the tracing DLL,
 * the addon), in place of the compiler's crtbegin.o: quarn_own_start_files in
 * cmake/quarn.cmake puts this object's folder first on the driver's
 * start-file path as crtbegin.o; the compiler's crtend.o, last on the link,
 * still ends the frame table and calls __gcc_register_frame from its
 * constructor.
 *
 * 32-bit C++ code unwinds through DWARF frame tables that the unwinder only
 * knows once they are registered. The compiler's crtbegin.o first asks
 * whether the shared libgcc DLL is loaded, by name, to register with its
 * unwinder if so: under Wine that look-up of a DLL that is not loaded
 * searches the load path on disk, about 0.6 ms of every process. These
 * binaries link libgcc statically and throw through their own static
 * unwinder only, so their frames belong in that unwinder's table whatever
 * else the process has loaded: they are registered there directly. */
#include <stdlib.h>

/* The start of this module's .eh_frame section: this object is the first on
 * the link that contributes to it (it is compiled without unwind tables of
 * its own, so the array is all it puts there); crtend.o's zero ends it. */
static const char eh_frame_begin[] __attribute__((used, section(".eh_frame"), aligned(4))) = {};

/* The unwinder's bookkeeping for one registered table: libgcc's struct
 * object is six words; room for more costs nothing. */
static void* frame_object[16];

/* Weak, as in the compiler's own start file: a DLL that pulls in no
 * unwinder (no C++ exception anywhere) registers nothing. */
extern void __register_frame_info(const void*, void*) __attribute__((weak));
extern void* __deregister_frame_info(const void*) __attribute__((weak));

void __gcc_deregister_frame(void) {
  if (__deregister_frame_info) __deregister_frame_info(eh_frame_begin);
}

void __gcc_register_frame(void) {
  if (__register_frame_info) __register_frame_info(eh_frame_begin, frame_object);
  atexit(__gcc_deregister_frame);
}
