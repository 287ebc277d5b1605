#pragma once
// A list of the system's own additions to the libraries (protocols,
// filters), looked up by name. 5.1 cannot register them with the libraries,
// so the callers consult these lists before the libraries' own.
#include <mutex>
#include <string_view>
#include <vector>

namespace ffbind {

// T has a `const char* Name`. Items are process-wide constants; the list
// keeps their addresses. Any thread.
template <typename T>
class TOwnList {
 public:
  // Adds the item unless one of the same name (exact, case-sensitive) is
  // listed already, so that loading again sets nothing up twice.
  void AddIfAbsent(const T* item) {
    std::lock_guard guard(FLock);
    if (!FindLocked(item->Name)) FItems.push_back(item);
  }
  const T* Find(std::string_view name) const {
    std::lock_guard guard(FLock);
    return FindLocked(name);
  }
  std::vector<const T*> Items() const {
    std::lock_guard guard(FLock);
    return FItems;
  }

 private:
  const T* FindLocked(std::string_view name) const {
    for (const T* item : FItems)
      if (name == item->Name) return item;
    return nullptr;
  }
  mutable std::mutex FLock;
  std::vector<const T*> FItems;
};

}  // namespace ffbind
