/*
 * Asks for one word per call: askWord runs the dialog modally, and the OK or Close handler sets
 * the result it hands back. Both handlers empty the box, so a dialog that is used again opens
 * blank.
 */
#include "gui/lists/addword.h"

#include "gui/widgets/controls.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

TOKRightDlg::TOKRightDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("OKRightDlg");
    setWindowTitle(QStringLiteral("New word"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(384, 58);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 281, 43);
    WordEdit = new QLineEdit(this);
    WordEdit->setObjectName("WordEdit");
    WordEdit->setGeometry(16, 16, 265, 27);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setGeometry(300, 6, 75, 23);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Close"), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(300, 31, 75, 23);
    setTabOrder(OKBtn, CancelBtn);
    // Tab goes from OK to Close to the word box and then round to OK again.
    setTabOrder(CancelBtn, WordEdit);

    connect(OKBtn, &QPushButton::clicked, this, &TOKRightDlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TOKRightDlg::CancelBtnClick);
    applyCommandTips(this, {{"OKBtn", "Add the word and type the next one"}, {"CancelBtn", "Stop adding words"}});
}

void TOKRightDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FormShow: the focus goes into the word box.
    QTimer::singleShot(0, WordEdit, [this] { WordEdit->setFocus(Qt::OtherFocusReason); });
}

void TOKRightDlg::keyPressEvent(QKeyEvent* event) {
    // Esc is the Close button; only the window's close box keeps the typed text.
    if (event->key() == Qt::Key_Escape) {
        CancelBtnClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TOKRightDlg::OKBtnClick() {
    // The word is copied before the box is cleared, because askWord reads it only after exec has
    // returned.
    word_ = WordEdit->text().toUtf8();
    WordEdit->clear();
    accept();
}

std::optional<QByteArray> TOKRightDlg::askWord() {
    // word_ still holds the last accepted word after a Close, so the result of exec decides
    // whether it counts. OK on an empty box gives an empty array, which is not the same as
    // nullopt.
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return word_;
}

void TOKRightDlg::CancelBtnClick() {
    WordEdit->clear();
    reject();
}
