#pragma once

#include "cli/batchoptions.h"

#include <cstdio>

// Runs the batch command to its end: checks the input, runs the engine, writes every outcome as it comes
// and shows progress on `err`. SIGINT and SIGTERM stop the run; every finished outcome is written before
// the command ends. Returns the exit status: 0 every name checked, 2 some unknown, 1 bad input (with a
// message on `err`), 130 after SIGINT and 143 after SIGTERM.
int runBatch(const BatchOptions& options, FILE* err);

// Blocks SIGINT and SIGTERM in the calling thread. main() calls it first, before any thread starts, so every
// thread inherits the mask and only the command's own stop handling (a signal descriptor) ever sees them;
// a signal landing on another thread would end the process at once, with outcomes unwritten.
void blockStopSignals();
