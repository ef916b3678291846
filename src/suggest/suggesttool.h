#pragma once

#include <QDialog>

class QPushButton;

class TSTForm : public QDialog {
    Q_OBJECT
public:
    explicit TSTForm(QWidget* parent = nullptr);
    QPushButton* CloseButton;
};

extern TSTForm* STForm;
