#pragma once
// DNS-SD advertisement of the stream's listener. Optional at run time: when
// no daemon answers, the stream serves without it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ox {

inline constexpr const char* kStreamServiceType = "_oxbrill._tcp";

class ServiceAdvertiser {
 public:
  // Withdraws the advertisement.
  virtual ~ServiceAdvertiser() = default;
  // Advertises `name` (renamed on a collision) for `port`. Returns at once.
  virtual void advertise(const std::string& name, uint16_t port) = 0;

  // Set before advertise(): true once viewers can find the service, false
  // when no daemon answers or the advertisement fails. Called on any
  // thread (the advertiser's own, or the caller's inside advertise()).
  std::function<void(bool)> onAvailabilityChanged;

 protected:
  void reportAvailability(bool available) {
    if (onAvailabilityChanged) onAvailabilityChanged(available);
  }
};

// The Avahi client on its own polling thread.
std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser();

// A DNS-SD instance name: at most 63 bytes of UTF-8, cut at a character boundary.
std::string serviceInstanceName(const std::string& name);

// The host's pretty name (PRETTY_HOSTNAME of `machineInfoPath`), else its
// host name, else "Oxbrill".
std::string hostDisplayName(const std::string& machineInfoPath = "/etc/machine-info");

}  // namespace ox
