#pragma once
// Asked once a file's new content is on the drive, right before the rename
// that puts it in place: a reason keeps whatever is at the file (the
// temporary file goes); else the new file goes over what is there, or, with
// `replace` false, in only where nothing is (atomically where the drive can).
#include <functional>
#include <optional>
#include <string>

namespace ox::ProjectStore {

struct RenameVerdict {
  std::optional<std::string> refused;
  bool replace = true;
};
using RenameCheck = std::function<RenameVerdict()>;

}  // namespace ox::ProjectStore
