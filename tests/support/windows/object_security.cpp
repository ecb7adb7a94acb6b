#include "support/windows/object_security.h"

#include <aclapi.h>

namespace quarn::test_support {

std::variant<ACCESS_MASK, std::string> sole_current_user_access(HANDLE object) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return "GetSecurityInfo failed: " + std::to_string(got);
  std::string wrong;
  ACCESS_ALLOWED_ACE* ace = nullptr;
  if (dacl == nullptr) {
    wrong = "no DACL";
  } else if (dacl->AceCount != 1) {
    wrong = std::to_string(dacl->AceCount) + " entries in the DACL";
  } else if (!GetAce(dacl, 0, reinterpret_cast<void**>(&ace))) {
    wrong = "GetAce failed: " + std::to_string(GetLastError());
  } else if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
    wrong = "an entry of type " + std::to_string(ace->Header.AceType);
  } else {
    HANDLE token = nullptr;
    unsigned char user[256];
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      wrong = "OpenProcessToken failed: " + std::to_string(GetLastError());
    } else {
      if (!GetTokenInformation(token, TokenUser, user, sizeof user, &size))
        wrong = "GetTokenInformation failed: " + std::to_string(GetLastError());
      else if (!EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid))
        wrong = "the entry is for another user";
      CloseHandle(token);
    }
  }
  const ACCESS_MASK access = ace != nullptr ? ace->Mask : 0;
  LocalFree(descriptor);
  if (!wrong.empty()) return wrong;
  return access;
}

}  // namespace quarn::test_support
