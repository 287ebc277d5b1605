#pragma once
// A video filter chain (-vf) cut where it names one of the system's own
// filters (ffbind/OwnFilters.h): the filter library builds the pieces in
// between as graphs of their own, and the engine runs each own filter on
// the pictures that leave one graph before they enter the next.
//
// A filter is named by its name, or its name with "@" and an instance
// name, as the library reads a chain; its argument is the text after "="
// with the library's quoting and escapes undone. Own filters can stand only
// in a plain chain (filters separated by ","): a chain with link labels or
// ";" that names one is refused.
#include <string>
#include <vector>

#include "ffbind/OwnFilters.h"

namespace engine {

struct TOwnFilterUse {
  const ffbind::TOwnFilter* Filter;
  std::string Args;
};

struct TSplitChain {
  // The library's pieces, in order: one more than Filters; "" where two
  // own filters meet or at an end.
  std::vector<std::string> Pieces;
  // Own filter i stands between Pieces[i] and Pieces[i + 1].
  std::vector<TOwnFilterUse> Filters;
};

// Cuts chain; a chain that names no own filter comes back whole as the
// only piece. False with the reason in error when an own filter stands
// where it cannot. Needs avutil.
bool SplitChain(const std::string& chain, TSplitChain& split, std::string& error);

}  // namespace engine
