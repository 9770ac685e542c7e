#include "library/hard_links.h"

#include <cerrno>

namespace ox::HardLinks {

bool linkRefusedByDrive(int error) { return error != EEXIST; }

}  // namespace ox::HardLinks
