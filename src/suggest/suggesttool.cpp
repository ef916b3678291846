/*
 * Sets up the suggestion tool's fixed-size dialog with its Close button and publishes it through
 * the global STForm, which is null until the constructor stores the new dialog there.
 */
#include "suggest/suggesttool.h"

#include <QPushButton>

TSTForm* STForm = nullptr;

TSTForm::TSTForm(QWidget* parent) : QDialog(parent) {
    STForm = this;
    setObjectName("STForm");
    setWindowTitle(QStringLiteral("Suggestion Tool"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(305, 366);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setGeometry(240, 328, 59, 23);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}
