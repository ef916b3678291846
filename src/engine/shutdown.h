#pragma once

#include <chrono>
#include <functional>

// Process-wide shutdown state and the ways workers reach the main thread.
//
// When the main window closes during a run, workers may be inside a query or waiting for the main thread
// to take a row. The program block then calls beginShutdown(): network waits give up within a fraction of
// a second, synchronised calls stop blocking, and waitForWorkers() lets the remaining workers end while
// the main thread keeps serving any call already queued.
bool shuttingDown();
void beginShutdown();
void resetShutdownForTests();

// Runs fn on the main thread and waits for it, the way a worker hands a row to a window. Returns false
// without running fn once the program is shutting down (a worker blocked on a window that is being
// destroyed would hang the exit).
bool synchronize(const std::function<void()>& fn);
// Queues fn to run on the main thread and returns at once. Calls from all threads run in the order they
// were made, synchronised ones included, so a worker's messages and rows arrive in order.
void postToMainThread(std::function<void()> fn);

// Every worker thread is counted from its start to its end, so the program can wait for them at exit.
void workerStarted();
void workerEnded();
int liveWorkers();
// Waits until no worker runs or the time is up, processing events meanwhile. Returns true when none runs.
bool waitForWorkers(std::chrono::milliseconds limit);
