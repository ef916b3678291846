/*
 * Answers each modal question in one of two ways. With test mode off it runs the Qt dialog or
 * hands the path to the desktop; with it on, nothing opens: the call is recorded in g_shown and
 * answered from a queue filled beforehand. Presets are used up in the order they were pushed, and
 * an empty queue gives a fixed default. The state belongs to the whole program, so one test's
 * leftovers reach the next unless clearShown() runs between them.
 */
#include "gui/widgets/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>
#include <deque>
#include <functional>

namespace {
bool g_testMode = false;
// Answers wait in a queue for their kind, so a preset file name never shifts the message answers.
// Open and save dialogs share g_fileNames, and text() and secret() share g_texts, so those presets
// must follow the order of the calls.
std::deque<QMessageBox::StandardButton> g_answers;
std::deque<QString> g_fileNames;
std::deque<bool> g_documentResults;
std::deque<std::optional<QString>> g_texts;
std::vector<Dialogs::Shown> g_shown;

// Tries the buttons in this fixed order, not in the order a box would lay them out: Yes | No gives
// Yes, No | Cancel gives No. A set with none of the four gives Ok, even though the box would not
// have it.
QMessageBox::StandardButton firstButton(QMessageBox::StandardButtons buttons) {
    for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
        if (buttons & b)
            return b;
    return QMessageBox::Ok;
}
} // namespace

namespace Dialogs {

QMessageBox::StandardButton message(QWidget* parent, const QString& text, const QString& caption,
                                    QMessageBox::StandardButtons buttons) {
    if (g_testMode) {
        g_shown.push_back({"message", text, caption});
        if (g_answers.empty())
            return firstButton(buttons);
        auto a = g_answers.front();
        g_answers.pop_front();
        return a;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Uses up no preset answer, so an unexpected error does not shift the answers meant for later
// message() calls.
void error(QWidget* parent, const QString& text) {
    const QString caption = QApplication::applicationName();
    if (g_testMode) {
        g_shown.push_back({"error", text, caption});
        return;
    }
    QMessageBox::critical(parent, caption, text);
}

// In test mode `real` is not called, so no QFileDialog is even built. An empty queue leaves `name`
// empty, which callers read as a cancel. The record follows the choice because it stores the name
// given back.
static QString presetOr(const char* kind, const std::function<QString()>& real) {
    if (!g_testMode)
        return real();
    QString name;
    if (!g_fileNames.empty()) {
        name = g_fileNames.front();
        g_fileNames.pop_front();
    }
    g_shown.push_back({kind, name, {}});
    return name;
}

QString openFileName(QWidget* parent, const QString& filter, const QString& initial) {
    return presetOr("open", [&] {
        QFileDialog d(parent, QString(), QString(), filter);
        // AnyFile also accepts a typed name that does not exist, so a caller must be ready for a
        // missing file.
        d.setFileMode(QFileDialog::AnyFile);
        d.setAcceptMode(QFileDialog::AcceptOpen);
        if (!initial.isEmpty())
            d.selectFile(initial);
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
    });
}

QString saveFileName(QWidget* parent, const QString& filter, const QString& initial) {
    return presetOr("save", [&] {
        QFileDialog d(parent, QString(), QString(), filter);
        d.setAcceptMode(QFileDialog::AcceptSave);
        // An existing file's name comes back without a question; a caller that wants one has to
        // ask it.
        d.setOption(QFileDialog::DontConfirmOverwrite);
        if (!initial.isEmpty())
            d.selectFile(initial);
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
    });
}

bool openDocument(const QString& path) {
    if (g_testMode) {
        g_shown.push_back({"document", path, {}});
        if (g_documentResults.empty())
            return true;
        bool r = g_documentResults.front();
        g_documentResults.pop_front();
        return r;
    }
    // fromLocalFile() keeps characters such as '#' in a path from being read as URL syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

std::optional<QString> text(QWidget* parent, const QString& caption, const QString& label, const QString& initial,
                            bool multiLine) {
    if (g_testMode) {
        g_shown.push_back({"text", label, caption});
        if (g_texts.empty())
            return std::nullopt;
        // Taken apart rather than copied whole: GCC's optimiser sees an optional QString copied out of a
        // deque as possibly uninitialised.
        const bool given = g_texts.front().has_value();
        QString t = given ? *g_texts.front() : QString();
        g_texts.pop_front();
        return given ? std::optional<QString>(std::move(t)) : std::nullopt;
    }
    // Only `ok` tells a cancel from an empty field that was accepted: the first gives nullopt, the
    // second an empty string.
    bool ok = false;
    const QString answer = multiLine ? QInputDialog::getMultiLineText(parent, caption, label, initial, &ok)
                                     : QInputDialog::getText(parent, caption, label, QLineEdit::Normal, initial, &ok);
    return ok ? std::optional<QString>(answer) : std::nullopt;
}

std::optional<QString> secret(QWidget* parent, const QString& caption, const QString& label) {
    if (g_testMode) {
        const std::optional<QString> t = text(parent, caption, label);
        // text() has just appended its record, so back() is that one; only its kind needs
        // changing.
        g_shown.back().kind = QStringLiteral("secret");
        return t;
    }
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, label, QLineEdit::Password, {}, &ok);
    return ok ? std::optional<QString>(answer) : std::nullopt;
}

void setTestMode(bool on) { g_testMode = on; }
void presetText(std::optional<QString> text) { g_texts.push_back(std::move(text)); }
void presetAnswer(QMessageBox::StandardButton answer) { g_answers.push_back(answer); }
void presetFileName(const QString& name) { g_fileNames.push_back(name); }
void presetDocumentResult(bool opened) { g_documentResults.push_back(opened); }
// A reference to the live list: later calls add to it and clearShown() empties it.
const std::vector<Shown>& shown() { return g_shown; }
// Drops unused presets too, but leaves test mode as it is.
void clearShown() {
    g_shown.clear();
    g_answers.clear();
    g_fileNames.clear();
    g_texts.clear();
    g_documentResults.clear();
}

} // namespace Dialogs
