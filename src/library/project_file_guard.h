#pragma once
// The one rule for writing a project file: over a file only while it holds
// the content the write is based on (what the writer read, or the open
// project's last landed save), or where nothing is. Content alone decides: a
// touch, or a copy of the same bytes, is still the same file. The rule is
// judged once the new content is on the drive, going over a file in the
// rename itself: the new file is exchanged with it and what came out is
// judged (and put back when it is not the basis), so a write that lands
// meanwhile is never replaced. Right before the rename only what costs no
// read is looked at (a file there or not, its type, its size against the
// basis's). A drive that can't exchange gets the whole check right before
// the rename instead. The basis is known by its hash and size, so a save
// over its own file reads that file once, and one of another size only to
// name what is there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/project_store.h"

namespace ox::ProjectFileGuard {

// What a write is based on: nothing at the file, or content of this hash
// and size.
struct Basis {
  std::optional<std::uint64_t> contentHash;
  std::uint64_t size = 0;
  bool operator==(const Basis&) const = default;
};
std::uint64_t contentHash(std::string_view bytes);
inline Basis nothingThere() { return {}; }
inline Basis holding(std::string_view bytes) { return {contentHash(bytes), bytes.size()}; }

enum class Verdict {
  mayWrite,    // nothing there, or the content the write is based on
  other,       // a regular file with other content (another writer's, or another project's)
  unreadable,  // a regular file that can't be read (rights, size)
  notAFile,    // a folder, a FIFO, a link or a device under the file's name
};
struct Check {
  Verdict verdict = Verdict::mayWrite;
  std::string reason;  // for a log line; empty when it may
  bool nothingThere = false;
  std::optional<std::uint64_t> found;  // the content's hash, for `other`
  bool mayWrite() const { return verdict == Verdict::mayWrite; }
};
Check check(const std::string& file, const Basis& basis);

// Writes `bytes` to `file` through `write`, judging `basis` on what the
// rename takes out (the drive's exchange), or right before it where the
// drive can't exchange; where it finds nothing the file goes in only where
// nothing is.
// `refusal` is set to the check that refused it (the write then returns its
// reason too). `beforeExchange` is told the temporary file's path right
// before the exchange takes what is at the file out to it.
using Writer = std::function<std::optional<std::string>(const std::string& path, std::string_view bytes,
                                                        const ProjectStore::RenameCheck& rename)>;
std::optional<std::string> writeOver(const std::string& file, std::string_view bytes, const Basis& basis,
                                     const Writer& write, std::optional<Check>* refusal = nullptr,
                                     const std::function<void(const std::string& temporary)>& beforeExchange = {});
// The plain atomic write, as a Writer.
Writer atomicWriter();

}  // namespace ox::ProjectFileGuard
