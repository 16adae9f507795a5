#pragma once
// Bounded waiting in the Qt event loop for tests and test tools: timers and posted messages
// keep flowing, and nothing spins.

#include <functional>

namespace hmc::test {

// Runs the event loop until done() holds or timeoutMs pass; false on time-out.
bool PollUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for ms milliseconds.
void ProcessEventsFor(int ms);

}  // namespace hmc::test
