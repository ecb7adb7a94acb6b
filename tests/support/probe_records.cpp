#include "support/probe_records.h"

#include <gtest/gtest.h>

namespace quarn::test_support {

std::vector<Record> between_markers(const std::vector<Record>& records, const std::wstring& dir) {
  const Record begin{AccessMode::Read, u16(L"\\??\\" + dir + L"\\@begin")},
      end{AccessMode::Read, u16(L"\\??\\" + dir + L"\\@end")};
  std::vector<Record> out;
  bool inside = false;
  for (const auto& r : records) {
    if (r == begin) {
      inside = true;
      out.clear();
    } else if (r == end && inside) {
      return out;
    } else if (inside) {
      out.push_back(r);
    }
  }
  ADD_FAILURE() << "markers not found";
  return {};
}

std::vector<Record> nt_ops_records(std::u16string_view nt_view, std::u16string_view final_view) {
  using enum AccessMode;
  const std::u16string nt(nt_view), final_path(final_view);
  return {
      {Write, nt + u"\\a.txt"},         // NtCreateFile for writing
      {Read, nt + u"\\a.txt"},          // NtOpenFile for reading
      {CreateDir, nt + u"\\sub"},       // NtCreateFile, FILE_CREATE of a directory
      {Read, nt + u"\\a.txt"},          // NtQueryAttributesFile
      {Read, nt + u"\\a.txt"},          // NtQueryFullAttributesFile
      {Read, nt},                       // NtOpenFile of the folder to list
      {ReadDir, final_path},            // NtQueryDirectoryFile: the handle's path
      {Read, final_path + u"\\a.txt"},       // NtSetInformationFile, FileLinkInformation: the source
      {Write, nt + u"\\c.txt"},              // and the new link
      {ReadWrite, final_path + u"\\a.txt"},  // NtSetInformationFile, FileRenameInformation: the source
      {RenameTarget, nt + u"\\b.txt"},       // and the new name
      {ReadWrite, nt + u"\\b.txt"},          // NtOpenFile for FILE_APPEND_DATA
      {Write, nt + u"\\d.txt"},              // NtCreateFile, FILE_OPEN_IF for writing: created
      {ReadWrite, nt + u"\\d.txt"},          // the same: opened
      {Write, final_path + u"\\c.txt"},      // NtSetInformationFile, FileDispositionInformation
      {Write, nt + u"\\d.txt"},              // NtDeleteFile
      {Write, nt + u"\\b.txt"},              // NtOpenFile, FILE_DELETE_ON_CLOSE
      {Read, nt + u"\\sub"},            // NtOpenFile for FILE_WRITE_ATTRIBUTES only
      {Write, final_path + u"\\sub"},   // NtFsControlFile, FSCTL_SET_REPARSE_POINT
      {Read, u"\\??\\C:"},              // NtOpenSymbolicLinkObject
  };
}

}  // namespace quarn::test_support
