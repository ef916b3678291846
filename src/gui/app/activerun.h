#pragma once

#include "core/session/searchsession.h"
#include "gui/app/mainform.h"
#include "gui/widgets/runadapter.h"

// A search with the adapter that brings its outcomes to this window. The session goes first, joining its
// workers, before the adapter they report to.
struct TMainForm::ActiveRun {
    uint64_t id;
    RunAdapter adapter;
    std::unique_ptr<SearchSession> session;
    int workers = 0;

    ActiveRun(uint64_t runId, GuiQueue& queue, RunAdapter::Handlers handlers, std::unique_ptr<SearchSession> s)
        : id(runId), adapter(queue, std::move(handlers)), session(std::move(s)) {}
    ~ActiveRun() { session.reset(); }
};
