#pragma once

#include <QDialog>

class QFrame;
class QLineEdit;
class QPushButton;

// The "New word" dialog: one word at a time; OK stores it in NewWord.
class TOKRightDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKRightDlg(QWidget* parent = nullptr);

    QFrame* Bevel1;
    QLineEdit* WordEdit;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

public slots:
    void OKBtnClick();
    void CancelBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

extern TOKRightDlg* OKRightDlg;
