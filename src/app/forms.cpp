/*
 * Builds the windows with the main one as parent of the rest, and clears their global pointers
 * after destruction.
 */
#include "app/forms.h"

#include "app/main.h"
#include "lists/addword.h"
#include "suggest/suggesttool.h"
#include "zones/whoisresform.h"
#include "zones/zones.h"

#include <QApplication>

void createForms() {
    QApplication::setApplicationName(QStringLiteral("Quorvane Taliscope 1.0"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane Taliscope 1.0"));
    // The constructor stores the window in MainForm, which the next four lines pass on as parent.
    new TMainForm;
    new TZonesForm(MainForm);
    new TOKRightDlg(MainForm);
    new TSTForm(MainForm);
    new TWhoisForm(MainForm);
}

void destroyForms() {
    delete MainForm; // the secondary windows are its children
    MainForm = nullptr;
    ZonesForm = nullptr;
    OKRightDlg = nullptr;
    STForm = nullptr;
    WhoisForm = nullptr;
}
