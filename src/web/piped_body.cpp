// The hand-over between the producer's thread and the sender (see piped_body.h).
#include "web/piped_body.h"

#include <string>

#include "base/hand_over.h"

namespace sonarik::web {

namespace {

// Pieces made and not yet sent, beside the one being sent.
constexpr size_t kAhead = 4;

}  // namespace

void SendPiped(const BodyProducer& producer, const std::function<bool(std::string_view)>& send) {
    HandOver<std::string, kAhead + 1> pieces([&](const auto& put) {
        producer([&](std::string_view piece) { return put([&](std::string& slot) { slot.assign(piece); }); });
    });
    while (const std::string* piece = pieces.Next())
        if (!send(*piece)) return pieces.Close();
}

}  // namespace sonarik::web
