#pragma once

#include <QString>
#include <stdexcept>

// The error that ends a command and is shown in the application's error box with its text: a file that
// cannot be opened or written, a settings value that cannot be read. Lower layers throw it; the window
// handler that started the command catches it and shows it.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};
