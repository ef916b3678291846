/*
 * Builds a dialog that shows one text at a time over a Close button. Both setters replace the
 * whole text, and setUnknown composes its message and hands it to setReply, so every text gets the
 * same clean-up of line ends.
 */
#include "gui/zones/whoisresform.h"

#include "gui/widgets/controls.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TWhoisForm::TWhoisForm(QWidget* parent) : QDialog(parent) {
    setObjectName("WhoisForm");
    // CustomizeWindowHint drops the default title bar buttons, so there is no close box: the Close
    // button or Esc ends the dialog.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(677, 478);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    WhoisMemo = new QPlainTextEdit(this);
    WhoisMemo->setObjectName("WhoisMemo");
    WhoisMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    WhoisMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    WhoisMemo->setFont(QFont(QStringLiteral("monospace")));
    layout->addWidget(WhoisMemo, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(35);
    auto* panel = new QHBoxLayout(Panel1);
    panel->setContentsMargins(8, 5, 18, 5);
    panel->addStretch(1);
    CloseButton = new QPushButton(QStringLiteral("Close"), Panel1);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setFixedWidth(75);
    panel->addWidget(CloseButton, 0, Qt::AlignTop | Qt::AlignRight);
    layout->addWidget(Panel1);

    connect(CloseButton, &QPushButton::clicked, this, &TWhoisForm::CloseButtonClick);
    applyCommandTips(this, {{"CloseButton", "Close this window"}});
}

void TWhoisForm::setReply(const QByteArray& reply) {
    QByteArray text = reply;
    // CR LF pairs go first: "a\r\nb" becomes "a\nb", whereas replacing lone CRs first would give
    // "a\n\nb", a blank line after each line.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    text.replace('\0', ' ');
    WhoisMemo->setPlainText(QString::fromUtf8(text));
}

void TWhoisForm::setUnknown(const QByteArray& reason, const QByteArray& server, const QByteArray& reply) {
    // With server and reply both empty, a reason of "timeout" gives "Not checked: timeout",
    // "Server: (none)", a blank line, then "(no reply)".
    QByteArray text = "Not checked: " + reason + "\nServer: " + (server.isEmpty() ? QByteArray("(none)") : server) +
                      "\n\n" + (reply.isEmpty() ? QByteArray("(no reply)") : reply);
    setReply(text);
}

void TWhoisForm::CloseButtonClick() { accept(); }
