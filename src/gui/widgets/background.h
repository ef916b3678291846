#pragma once

#include <functional>

// Runs fn on a thread of its own while the calling (GUI) thread keeps repainting and serving posted
// events, but takes no user input; returns when fn has returned. For the few network exchanges that the
// windows wait for (the host check, the detail window's query): the window must not freeze, and it must
// not take input that would change what the exchange is about.
void runWhileRepainting(const std::function<void()>& fn);
