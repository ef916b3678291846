#pragma once

#include <chrono>
#include <functional>

// Process-wide shutdown state and the ways workers reach the main thread.
//
// When the main window closes during a run, workers may be inside a query. The program block then calls
// beginShutdown(): network waits give up within a fraction of a second, queued calls are dropped, and
// waitForWorkers() lets the remaining workers end.
bool shuttingDown();
void beginShutdown();
void resetShutdownForTests();

// Queues fn to run on the main thread and returns at once; this is how workers hand rows and messages to
// their window. Calls from all threads run in the order they were made, so a run's last rows are in the
// list before the message that ends the run. Nothing runs once the program is shutting down.
void postToMainThread(std::function<void()> fn);

// Runs body on a detached thread of its own. Every such thread is counted from before it starts until
// body has returned, so the program can wait for its workers at exit. Returns false when no thread could
// be started (body then never runs).
bool startWorkerThread(std::function<void()> body);
int liveWorkers();
// Waits until no worker runs or the time is up, processing events meanwhile. Returns true when none runs.
bool waitForWorkers(std::chrono::milliseconds limit);
