#pragma once

#include "app/dialogs.h"
#include "app/forms.h"
#include "app/main.h"
#include "engine/shutdown.h"
#include "settings/config.h"
#include "support/tempdir.h"
#include "zones/zonefiles.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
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

// Names of the buttons and labels of a window whose caption does not fit the room they were given. The
// window is shown for its layout to take effect.
inline QStringList cutOffCaptions(QWidget* window) {
    window->show();
    QCoreApplication::processEvents();
    QStringList cut;
    const auto check = [&](QWidget* w, const QString& text, int needed) {
        if (w->isVisible() && !text.isEmpty() && w->width() < needed)
            cut << QStringLiteral("%1 \"%2\" %3 < %4").arg(w->objectName(), text).arg(w->width()).arg(needed);
    };
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // A push button's size hint has a minimum width of the style's own; what matters is the caption.
        const bool push = qobject_cast<QPushButton*>(b) != nullptr;
        check(b, b->text(), push ? b->fontMetrics().horizontalAdvance(b->text()) + 8 : b->sizeHint().width());
    }
    for (QLabel* l : window->findChildren<QLabel*>())
        check(l, l->text(), l->sizeHint().width());
    window->hide();
    return cut;
}
