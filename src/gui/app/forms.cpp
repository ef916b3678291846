/*
 * Names the application first, then builds the main window and hands its ownership to the caller.
 */
#include "gui/app/forms.h"

#include "gui/app/mainform.h"

#include <QApplication>

std::unique_ptr<TMainForm> createForms(const AppPaths& paths) {
    QApplication::setApplicationName(QStringLiteral("Quorvane Taliscope 1.0"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane Taliscope 1.0"));
    return std::make_unique<TMainForm>(paths);
}
