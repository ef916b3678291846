#pragma once

#include <QMessageBox>
#include <QString>
#include <optional>
#include <vector>

// The one seam for modal boxes, file dialogs and documents opened with the desktop. Tests preset answers
// and file names and read back what was shown, so no test ever waits on a real modal box.
namespace Dialogs {

// A message box without icon; returns the button pressed.
QMessageBox::StandardButton message(QWidget* parent, const QString& text, const QString& caption,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// The application's standard error box for an error that ends a command.
void error(QWidget* parent, const QString& text);
// Returns the chosen file name, empty when the dialog was cancelled.
QString openFileName(QWidget* parent, const QString& filter, const QString& initial);
QString saveFileName(QWidget* parent, const QString& filter, const QString& initial);
// Asks for a text (several lines with `multiLine`); nothing when cancelled.
std::optional<QString> text(QWidget* parent, const QString& caption, const QString& label, const QString& initial = {},
                            bool multiLine = false);
// Asks for a secret (a key, a password): typed without being shown, as a password field.
std::optional<QString> secret(QWidget* parent, const QString& caption, const QString& label);
// Opens a document with the desktop's default application. Returns false when nothing could open it.
bool openDocument(const QString& path);

// --- for tests --------------------------------------------------------------------------------------
struct Shown {
    QString kind; // "message", "error", "open", "save", "document", "text", "secret"
    QString text; // message text, or the document path
    QString caption;
};
// Switches the seam to test mode: nothing is shown; a box answers the next preset answer (else its first
// button), a file dialog returns the next preset name (else cancels), documents are only recorded.
void setTestMode(bool on);
void presetAnswer(QMessageBox::StandardButton answer);
void presetFileName(const QString& name); // an empty name cancels
void presetDocumentResult(bool opened);
void presetText(std::optional<QString> text); // the next text asked for; nothing cancels
const std::vector<Shown>& shown();
void clearShown();

} // namespace Dialogs
