#include "engine/FilterChain.h"

#include <cstring>
#include <new>

#include "ffbind/AVUtilStubs.h"

namespace engine {
namespace {

constexpr const char* kWhitespace = " \n\t\r";

// One token as the library's chain parser reads it (quotes and escapes
// undone), up to one of the characters in term.
std::string Token(const char*& p, const char* term) {
  char* token = ff::av_get_token(&p, term);
  if (!token) throw std::bad_alloc();
  std::string text(token);
  ff::av_free(token);
  return text;
}

// Skips blanks and any "[label]"s; true when there was a label.
bool SkipLabels(const char*& p) {
  bool labelled = false;
  p += std::strspn(p, kWhitespace);
  while (*p == '[') {
    labelled = true;
    ++p;
    Token(p, "]");
    if (*p == ']') ++p;
    p += std::strspn(p, kWhitespace);
  }
  return labelled;
}

}  // namespace

bool SplitChain(const std::string& chain, TSplitChain& split, std::string& error) {
  split = TSplitChain();
  const char* const text = chain.c_str();
  const char* p = text;
  std::size_t pieceStart = 0;                      // where the library's current piece begins
  std::size_t lastComma = std::string::npos;       // the "," before the current filter
  bool plain = true;                               // no labels, only "," between filters
  while (*p) {
    if (SkipLabels(p)) plain = false;
    std::string name = Token(p, "=,;[");
    std::string args;
    if (*p == '=') {
      ++p;
      args = Token(p, "[],;");
    }
    if (SkipLabels(p)) plain = false;
    const char separator = *p;
    if (separator != '\0' && separator != ',') plain = false;
    if (const ffbind::TOwnFilter* own = ffbind::FindOwnFilter(name.substr(0, name.find('@')))) {
      const bool pieceBefore = lastComma != std::string::npos && lastComma >= pieceStart;
      split.Pieces.push_back(pieceBefore ? chain.substr(pieceStart, lastComma - pieceStart) : "");
      split.Filters.push_back(TOwnFilterUse{own, std::move(args)});
      pieceStart = (p - text) + (separator ? 1 : 0);
    }
    if (separator != ',' && separator != ';') break;
    lastComma = p - text;
    ++p;
  }
  if (split.Filters.empty()) {
    split.Pieces.assign(1, chain);
    return true;
  }
  if (!plain) {
    error = std::string("The ") + split.Filters.front().Filter->Name +
            " filter can only stand in a plain chain of filters separated by \",\" (no labels, no \";\")";
    return false;
  }
  split.Pieces.push_back(pieceStart < chain.size() ? chain.substr(pieceStart) : "");
  return true;
}

}  // namespace engine
