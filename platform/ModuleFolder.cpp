#include "platform/ModuleFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace platform {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ProgramFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  return FolderOf(std::string(buf, static_cast<std::size_t>(n)));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TCurrentDirectory::TCurrentDirectory(const std::string& folder)
    : FSaved(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (::chdir(folder.c_str()) != 0) { /* the caller opens by full path anyway */ }
}

TCurrentDirectory::~TCurrentDirectory() {
  if (FSaved < 0) return;
  if (::fchdir(FSaved) != 0) { /* the previous directory is gone; nothing to go back to */ }
  ::close(FSaved);
}

void AddToPath(const std::string& folder) {
  const char* oldPath = std::getenv("PATH");
  const std::string path = oldPath ? oldPath : "";
  if (Upper(path).find(Upper(folder)) != std::string::npos) return;
  // An empty PATH element would mean the current directory: none is added.
  const std::string newPath = path.empty() ? folder : folder + ":" + path;
  ::setenv("PATH", newPath.c_str(), 1);
}

}  // namespace platform
