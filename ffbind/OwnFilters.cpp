/*
 * Keeps one process-wide list of the system's own filters, built on first use, through which
 * registration, lookup by exact name and listing all pass.
 */
#include "ffbind/OwnFilters.h"

#include "ffbind/OwnList.h"

namespace ffbind {
namespace {

TOwnList<TOwnFilter>& Filters() {
  static TOwnList<TOwnFilter> list;
  return list;
}

}  // namespace

void RegisterFilterIfAbsent(const TOwnFilter* filter) { Filters().AddIfAbsent(filter); }

const TOwnFilter* FindOwnFilter(std::string_view name) { return Filters().Find(name); }

std::vector<const TOwnFilter*> OwnFilters() { return Filters().Items(); }

}  // namespace ffbind
