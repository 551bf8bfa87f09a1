// The files this process holds open in a folder: how a test sees a temporary file that has no name
// there, and the mode it was made with. Header-only, shared by the suites and the fuzz targets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zp::test {

struct OpenFile {
  std::string Path;   // as the system names it ("... (deleted)" for a file without a name)
  uint32_t Mode = 0;  // its POSIX permission bits (07777); 0 on Windows
};

// POSIX: every descriptor of /proc/self/fd that leads into Folder, unnamed files included, with the
// mode of the file it is open on, read through the descriptor. Windows: every file in Folder, as a
// file opened for deletion on close shows there until its last handle goes.
inline std::vector<OpenFile> OpenFilesIn(const std::filesystem::path& Folder) {
  std::vector<OpenFile> Found;
  std::error_code Ec;
  const std::filesystem::path Canonical = std::filesystem::canonical(Folder, Ec);
  if (Ec) return Found;
#ifdef _WIN32
  for (const auto& Entry : std::filesystem::directory_iterator(Canonical, Ec))
    if (Entry.is_regular_file()) Found.push_back({Entry.path().string(), 0});
#else
  const std::string Prefix = Canonical.string() + "/";
  DIR* Fds = ::opendir("/proc/self/fd");
  if (Fds == nullptr) return Found;
  while (const dirent* Entry = ::readdir(Fds)) {
    if (Entry->d_name[0] == '.') continue;
    const int Fd = std::stoi(Entry->d_name);
    char Link[4096];
    const ssize_t N = ::readlink((std::string("/proc/self/fd/") + Entry->d_name).c_str(), Link, sizeof Link - 1);
    if (N <= 0) continue;
    const std::string Target(Link, static_cast<size_t>(N));
    struct stat St {};
    if (Target.rfind(Prefix, 0) == 0 && ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode))
      Found.push_back({Target, static_cast<uint32_t>(St.st_mode & 07777)});
  }
  ::closedir(Fds);
#endif
  return Found;
}

}  // namespace zp::test
