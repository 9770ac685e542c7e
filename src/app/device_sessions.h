#pragma once
// Process-wide calls into the AJA and DeckLink interfaces made by the
// application core.

namespace ox {

// At the end of the run: every AJA capture, every AJA output, every DeckLink
// capture, in this order.
void stopAllDeviceSessions();

// AJA sessions capture the SDI's embedded audio while this is on.
void setAJAEmbeddedAudioCapture(bool enabled);

}  // namespace ox
