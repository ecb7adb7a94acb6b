// What a task's process table takes on disk: the file as the runner makes it
// (create_process_table_file), written as the DLL writes it (each process's
// entry and strings, each slot's owner), then the blocks the file system
// allocated for it. Not a test: the figures depend on the file system (4 KiB
// pages here; NTFS allocates sparse files in larger units).
//
//   process_table_size [FOLDER]   (default: the current folder)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/process_table.h"
#include "support/crafted_channel.h"

namespace {

using namespace quarn;

using test_support::plain_copy;
using test_support::plain_publish;

// `processes` processes sharing `records` slots round-robin.
void measure(const std::filesystem::path& folder, std::uint32_t processes, std::uint64_t records) {
  const std::filesystem::path path = folder / "process_table_size.table";
  const TableGeometry geometry;
  auto made = create_process_table_file(path, geometry);
  if (auto* e = std::get_if<FileError>(&made)) {
    std::fprintf(stderr, "%s\n", e->message.c_str());
    std::exit(1);
  }
  const int fd = ::open(path.c_str(), O_RDWR);
  void* view = ::mmap(nullptr, geometry.file_size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd < 0 || view == MAP_FAILED) std::exit(1);
  const auto writer = ProcessTableWriter::from_region(static_cast<std::byte*>(view), geometry.file_size());
  if (!writer) std::exit(1);
  // A build's command lines: a node.exe running a tool over a few files.
  const std::u16string image = u"C:\\Program Files\\nodejs\\node.exe";
  const std::u16string command =
      u"\"C:\\Program Files\\nodejs\\node.exe\" C:\\w\\node_modules\\typescript\\lib\\tsc.js -p "
      u"C:\\w\\packages\\app\\tsconfig.json --outDir C:\\w\\packages\\app\\dist";
  SlotOwners owners[64];
  for (std::uint32_t p = 0; p < processes; ++p) {
    ProcessFacts f{1000 + 4 * p, 1000, 64, 133'000'000'000'000'000ull, image.data(),
                   std::uint32_t(2 * image.size()), command.data(), std::uint32_t(2 * command.size())};
    owners[p % 64] = writer->owners(*writer->add_process(f, plain_copy, plain_publish));
    writer->end_process(p, 133'000'000'010'000'000ull, 0u, plain_copy);
  }
  for (std::uint64_t s = 0; s < records; ++s) *owners[s % processes % 64].entry_for(s) = owners[s % processes % 64].owner;
  ::msync(view, geometry.file_size(), MS_SYNC);
  struct stat st {};
  ::fstat(fd, &st);
  std::printf("%2u processes, %9llu records: file %llu bytes, allocated %llu bytes (%.1f KiB)\n", processes,
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(st.st_size),
              static_cast<unsigned long long>(st.st_blocks) * 512, double(st.st_blocks) * 512 / 1024);
  ::munmap(view, geometry.file_size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
  measure(folder, 19, 0);
  measure(folder, 19, 9'085);
  measure(folder, 19, 1'000'000);
  return 0;
}
