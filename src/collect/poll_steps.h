// The first and last steps every poll shares (collector.cpp): the clocks
// read at its start, and the result as Poll hands it out.
#pragma once

#include "base/error.h"
#include "collect/collector.h"
#include "model/records.h"

namespace sonarik::collect {

// A poll's first state: the stream's ID and the clocks read at its start.
PollResult beginPoll(const Stream& s);
// A poll's result as Poll hands it out (collector.cpp): after a failure the
// sample is offline with the message and no listeners, and no listener list
// came; otherwise listed says whether one did. Server texts bounded.
PollResult finishPoll(PollResult r, const Status& done, bool listed = true);

}  // namespace sonarik::collect
