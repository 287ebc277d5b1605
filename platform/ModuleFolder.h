#pragma once
// Where shared objects are looked for and what they see while they start:
// the program's own folder, the folder part of a path, the current
// directory and PATH. The current directory and PATH are process-wide:
// changing them is meant for the thread that loads modules, while no other
// thread depends on them.
#include <string>

namespace platform {

// "dir/" of "dir/name" (up to and including the last "/"); "" for a bare
// name.
std::string FolderOf(const std::string& path);
// Folder of the running program, with a trailing "/".
std::string ProgramFolder();
bool FileExists(const std::string& path);

// Makes a folder the current directory and brings the previous one back
// when it goes out of scope, whatever happens in between. A folder that
// cannot be entered leaves the current directory as it is.
class TCurrentDirectory {
 public:
  explicit TCurrentDirectory(const std::string& folder);
  ~TCurrentDirectory();
  TCurrentDirectory(const TCurrentDirectory&) = delete;
  TCurrentDirectory& operator=(const TCurrentDirectory&) = delete;

 private:
  int FSaved;
};

// Puts the folder in front of PATH unless PATH already holds it (case
// ignored: the check is about "already there" rather than exact
// spelling), for the rest of the process.
void AddToPath(const std::string& folder);

}  // namespace platform
