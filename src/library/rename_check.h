#pragma once
// Asked once a file's new content is on the drive, right before the rename
// that puts it in place: a reason keeps whatever is at the file (the
// temporary file goes); else the new file goes over what is there, or, with
// `replace` false, in only where nothing is (atomically where the drive can).
// With `judgeTakenOut`, going over is checked in the rename itself: the new
// file is exchanged with what is there, and what the exchange took out is
// judged at the temporary name; a reason puts it back in place and refuses
// the write. A write that landed at the file at any time before the exchange
// is in what came out, so it is never replaced unread. A drive that can't
// exchange has the file judged in its place right before the plain rename.
#include <functional>
#include <optional>
#include <string>

namespace ox::ProjectStore {

struct RenameVerdict {
  std::optional<std::string> refused;
  bool replace = true;
  std::function<std::optional<std::string>(const std::string& takenOut)> judgeTakenOut;
};
// Given the temporary file's path (the name an exchange takes the file out to).
using RenameCheck = std::function<RenameVerdict(const std::string& temporary)>;

}  // namespace ox::ProjectStore
