#pragma once

#include "gui/widgets/resultview.h"
#include "gui/zones/whoisresform.h"
#include "support/formsfixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <initializer_list>

// Closes the detail window as soon as it shows, keeping what it showed.
inline void closeWhenShown(QString& shownText) {
    auto* poll = new QTimer(WhoisForm);
    QObject::connect(poll, &QTimer::timeout, [&shownText, poll] {
        if (!WhoisForm->isVisible())
            return;
        shownText = ctl<QPlainTextEdit>(WhoisForm, "WhoisMemo")->toPlainText();
        ctl<QPushButton>(WhoisForm, "CloseButton")->click();
        poll->deleteLater();
    });
    poll->start(10);
}

// Selects these rows of the found list, and only them.
inline void selectRows(std::initializer_list<int> rows) {
    ctl<ResultListView>(MainForm, "ResultList")->clearSelection();
    for (int r : rows)
        ctl<ResultListView>(MainForm, "ResultList")
            ->selectionModel()
            ->select(MainForm->results()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
