/*
 * Wraps the system hard-link call so tests can install a replacement function; when none is
 * installed, ::link is called directly.
 */
#include "library/hard_links.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ox::HardLinks {

namespace {
std::function<int(const char*, const char*)>& linkCall() {
  static std::function<int(const char*, const char*)> call;
  return call;
}
}  // namespace

int link(const char* from, const char* to) {
  const auto& call = linkCall();
  return call ? call(from, to) : ::link(from, to);
}

void setLinkForTests(std::function<int(const char*, const char*)> link) { linkCall() = std::move(link); }

// Every error except EEXIST counts as the drive refusing hard links.
bool linkRefusedByDrive(int error) { return error != EEXIST; }

}  // namespace ox::HardLinks
