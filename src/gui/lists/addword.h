#pragma once

#include <QByteArray>
#include <QDialog>
#include <optional>

class QFrame;
class QLineEdit;
class QPushButton;

// The "New word" dialog: one word at a time.
class TOKRightDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKRightDlg(QWidget* parent = nullptr);

    // Shows the dialog; the word typed when the user pressed OK, nothing when the dialog was closed.
    std::optional<QByteArray> askWord();

public slots:
    void OKBtnClick();
    void CancelBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The controls, found by their objectName by people and tools that drive the window.
    QFrame* Bevel1;
    QLineEdit* WordEdit;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QByteArray word_;
};
