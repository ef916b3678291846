#pragma once

#include <QByteArray>
#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QWidget;

// The full WHOIS reply of a found record, as plain text (a server's reply is never rendered as markup).
class TWhoisForm : public QDialog {
    Q_OBJECT
public:
    explicit TWhoisForm(QWidget* parent = nullptr);

    // Replaces the text with the reply; CR LF, lone LF and lone CR each end a line.
    void setReply(const QByteArray& reply);
    // A name that could not be checked: why, which server, and the reply it sent (when it sent one).
    void setUnknown(const QByteArray& reason, const QByteArray& server, const QByteArray& reply);

public slots:
    void CloseButtonClick();

private:
    // The controls, found by their objectName by people and tools that drive the window.
    QPlainTextEdit* WhoisMemo;
    QWidget* Panel1;
    QPushButton* CloseButton;
};
