#include "windows/map_view.h"

namespace quarn {

MapViewOfFile3Fn find_map_view_of_file3() {
  HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  if (kernelbase == nullptr) return nullptr;
  return reinterpret_cast<MapViewOfFile3Fn>(reinterpret_cast<void*>(GetProcAddress(kernelbase, "MapViewOfFile3")));
}

void* map_channel_view(HANDLE mapping, std::uint64_t offset, std::uint64_t size, MapViewOfFile3Fn map3) {
  if (map3 != nullptr) {
    // Views above 112 TiB keep the channel out of the way of the low
    // addresses a traced program may want for itself.
    MEM_ADDRESS_REQUIREMENTS req{};
    req.LowestStartingAddress = reinterpret_cast<PVOID>(ULONG_PTR(0x700000000000));
    req.HighestEndingAddress = nullptr;
    req.Alignment = 0;
    MEM_EXTENDED_PARAMETER param{};
    param.Type = MemExtendedParameterAddressRequirements;
    param.Pointer = &req;
    if (void* view = map3(mapping, GetCurrentProcess(), nullptr, offset, SIZE_T(size), 0, PAGE_READWRITE, &param, 1))
      return view;
  }
  return MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, DWORD(offset >> 32), DWORD(offset), SIZE_T(size));
}

}  // namespace quarn
