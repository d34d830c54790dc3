// A streamed body made on a thread of its own while the pieces made before
// it go out: making a long export and sending it overlap, so the answer
// takes about the longer of the two rather than both one after the other.
#pragma once

#include <functional>
#include <string_view>

#include "web/http.h"

namespace sonarik::web {

// Runs producer on a thread of its own and hands each of its pieces to send
// on the calling thread, in order, at most a few pieces behind. Once send
// fails (the client has gone), the producer's write returns false. Returns
// when the producer has returned; what it threw is thrown here.
void SendPiped(const BodyProducer& producer, const std::function<bool(std::string_view)>& send);

}  // namespace sonarik::web
