// What the launcher test and its test DLL agree on.
#pragma once

#include <windows.h>

// Payload 1: the report file path (UTF-16, zero-terminated), then free bytes.
// {6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}
inline constexpr GUID REPORT_PAYLOAD_GUID = {0x6F1E2D3C, 0x4B5A, 0x4978, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF1}};
// Payload 2: any bytes; shows that payloads of different GUIDs coexist.
// {0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}
inline constexpr GUID SECOND_PAYLOAD_GUID = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x73, 0x84, 0x95, 0xA6, 0xB7, 0xC8, 0xD9}};

// Set by the test DLL in its process attach once the imports are restored:
// a program that sees it at its entry point ran after the DLL.
inline constexpr wchar_t LOADED_VARIABLE[] = L"KIT_TEST_DLL_LOADED";
