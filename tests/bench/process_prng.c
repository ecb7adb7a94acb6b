/* A stand-in for bcryptprimitives.dll, which Wine 8 lacks: current Go and
   Rust programs (esbuild among them) import ProcessPrng from it and do not
   start without it. The benchmark suite places this DLL into its own Wine
   prefix; it is never shipped. ProcessPrng fills the buffer from the system's
   generator and, as documented, always succeeds. */
#include <windows.h>
#include <bcrypt.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size != 0) {
    const ULONG n = size > 0x10000000 ? 0x10000000 : (ULONG)size;
    if (BCryptGenRandom(NULL, data, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
      /* The real function never fails; ending the process is what a caller
         that cannot get random bytes would see otherwise. */
      ExitProcess(0xC000000E);
    }
    data += n;
    size -= n;
  }
  return TRUE;
}
