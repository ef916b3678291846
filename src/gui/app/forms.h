#pragma once

#include "core/settings/paths.h"

#include <memory>

class TMainForm;

// Sets the application title and makes the main window, which makes the other four windows in their fixed
// order: ZonesForm, OKRightDlg, STForm, WhoisForm. They stay hidden until a command shows them.
std::unique_ptr<TMainForm> createForms(const AppPaths& paths);
