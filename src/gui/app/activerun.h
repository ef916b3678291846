#pragma once

#include "app/mainform.h"
#include "widgets/runadapter.h"

#include <chrono>

// A run with the adapter that brings its outcomes to this window. The adapter goes last, after the run has
// joined its workers.
struct TMainForm::ActiveRun {
    uint64_t id;
    RunAdapter adapter;
    LookupRun run;
    int workers = 0;

    ActiveRun(uint64_t runId, GuiQueue& queue, RunAdapter::Handlers handlers, LookupRequest request,
              std::shared_ptr<JournalWriter> journal, bool finishesSearch)
        : id(runId), adapter(queue, std::move(handlers), std::move(journal), finishesSearch),
          run(std::move(request), adapter), started(std::chrono::steady_clock::now()) {}
    std::chrono::steady_clock::time_point started;
};
