#pragma once
// The "unicode" file protocol: "unicode:" followed by a file path, taken
// byte for byte as the rest of the name (UTF-8, absolute or relative to the
// current directory, colons included): "unicode:/home/me/照片/a.mp4". The
// library's own file protocol is not involved, so the name needs no
// escaping of any kind.
//
// Open: read (1) opens an existing file and never creates or truncates it;
// write (2) creates or truncates; both: read and write, created or
// truncated. A file that cannot be opened gives -2.
#include <string>
#include <string_view>

#include "ffbind/OwnProtocols.h"

namespace ffbind {

extern const TOwnProtocol kUnicodeProtocol;

// Lists the protocol (after each load of avformat); a second call changes
// nothing.
void RegisterUnicodeProtocol();

// The path a "unicode:" name stands for.
std::string UnicodeFileName(std::string_view url);

}  // namespace ffbind
