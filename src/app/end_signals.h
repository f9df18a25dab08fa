// The signals that ask a program to end (SIGTERM from a logout, the system's
// shutdown or another copy's update; SIGHUP; SIGINT), delivered on the window
// thread instead of killing the process on the spot.
#pragma once

#include <functional>

namespace tavlo::app {

// From now on each of those signals calls onSignal(number) on the window
// thread, in a turn of the loop.
void WatchEndSignals(std::function<void(int)> onSignal);

}  // namespace tavlo::app
