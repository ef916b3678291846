#pragma once

#include "app/dialogs.h"
#include "app/forms.h"
#include "app/main.h"
#include "engine/shutdown.h"
#include "settings/config.h"
#include "support/tempdir.h"
#include "zones/zonefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <memory>

// The program's five windows over a temporary zones folder and config.ini, with the dialog seam in test
// mode. One per test function: created fresh, destroyed after.
class FormsFixture {
public:
    explicit FormsFixture(const std::vector<std::pair<QString, QByteArray>>& zoneFiles = {},
                          const QByteArray& config = {}) {
        QDir(dir.path()).mkdir("zones");
        if (!config.isEmpty())
            dir.write("config.ini", config);
        for (const auto& [name, bytes] : zoneFiles)
            dir.write("zones/" + name, bytes);
        setZonesDirectory(dir.file("zones"));
        setConfigPath(dir.file("config.ini"));
        Dialogs::setTestMode(true);
        Dialogs::clearShown();
        createForms();
    }
    ~FormsFixture() {
        // Workers talk to the windows until they end; the windows go only after them, as in the program.
        waitForWorkers(std::chrono::seconds(30));
        QCoreApplication::processEvents();
        destroyForms();
        Dialogs::clearShown();
    }
    TempDir dir;
};
