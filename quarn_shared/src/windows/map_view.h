// Mapping the channel file, whole or a window of it: MapViewOfFile3 with the
// placement requirement where the system has it (64-bit processes),
// MapViewOfFile where it has not or the call fails. Separate so that tests
// can take both paths on one system.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quarn {

using MapViewOfFile3Fn = PVOID(WINAPI*)(HANDLE, HANDLE, PVOID, ULONG64, SIZE_T, ULONG, ULONG,
                                        MEM_EXTENDED_PARAMETER*, ULONG);

// MapViewOfFile3 from kernelbase, or null.
MapViewOfFile3Fn find_map_view_of_file3();

// A read-write view of `size` bytes of `mapping` from `offset` (a multiple of
// the allocation granularity), or null (then GetLastError tells why). `map3`
// null means MapViewOfFile only.
void* map_channel_view(HANDLE mapping, std::uint64_t offset, std::uint64_t size, MapViewOfFile3Fn map3);

}  // namespace quarn
