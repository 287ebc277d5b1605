#pragma once
// The toolkit's image readers explain a failure only in warning lines of
// the "qt.gui.imageio" categories, printed on stderr apart from the error
// that follows. While one of these objects lives, such lines of its thread
// are kept for the caller's error text instead; other threads and other
// categories are left alone.
#include <string>

namespace app {

class TReaderWarnings {
 public:
  TReaderWarnings();
  ~TReaderWarnings();
  TReaderWarnings(const TReaderWarnings&) = delete;
  TReaderWarnings& operator=(const TReaderWarnings&) = delete;

  // The lines kept so far, joined by "; ".
  std::string Text() const { return FText; }

 private:
  friend struct TReaderWarningsHandler;
  std::string FText;
  TReaderWarnings* FOuter;
};

}  // namespace app
