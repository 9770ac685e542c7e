// fuzz-links: oxbrill_library
// The bytes of a project file, a last-session file or a recent-projects list,
// read the way the program reads them. A record that decodes must save and
// read back to the same bytes.
#include "library/path_relocation.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "model/project_snapshot.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)ProjectStore::decodeRecentList(bytes);

  // The bounded reader every project file goes through: what it keeps is
  // within the bounds, so it saves.
  std::vector<std::string> cleaned;
  const auto anyTimecode = [](std::string_view text) -> std::optional<std::int64_t> {
    if (text.size() != 11) return std::nullopt;
    return 0;
  };
  if (const auto bounded = RestoredFields::decode<ProjectSnapshot>(bytes, anyTimecode, cleaned))
    if (!encodeJSON(bounded.value())) abort();

  auto decoded = decodeJSON<ProjectSnapshot>(bytes);
  if (!decoded) return 0;
  ProjectSnapshot& record = decoded.value();
  (void)record.knownToolEnabled();
  (void)record.sequencesOrFallback();
  (void)record.editLoadedClipIDsOrFallback();

  // What restoring it as the last session does with its folder: the result
  // stays one folder inside an absolute destination.
  std::string name = record.projectName;
  std::string destination = record.recordingDestinationPath;
  (void)ProjectStore::repairSessionPaths(name, destination, "Untitled Project", "~/Videos/Oxbrill");
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) abort();
  if (ProjectStore::expandTilde(destination).rfind('/', 0) != 0) abort();

  // What opening or importing the project does with its paths.
  const QString savedIn = PathRelocation::savedInFolder(record);
  (void)PathRelocation::relocatedPath(record.input1MixSettings.mediaPath, savedIn, "/projects/Moved");
  (void)PathRelocation::relocatedClips(record.clips, savedIn, "/projects/Moved");

  const auto encoded = encodeJSON(record);
  if (!encoded) abort();  // whatever was read can be saved
  const auto again = decodeJSON<ProjectSnapshot>(encoded.value());
  if (!again) abort();  // and what was saved reads back
  const auto reencoded = encodeJSON(again.value());
  if (!reencoded || reencoded.value() != encoded.value()) abort();
  return 0;
}
