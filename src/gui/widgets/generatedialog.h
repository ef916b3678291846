#pragma once

#include "core/generate/generator.h"

#include <QDialog>
#include <optional>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;

// "Generate...": the generator's options as 'taliscope-batch generate' takes them, the count of labels they
// give shown as they change, and on OK the labels made (refused above what the dictionary holds). Lists are
// written as on the command line: patterns and combination files apart by commas, affixes a comma list or
// @FILE.
class GenerateDialog : public QDialog {
    Q_OBJECT
public:
    // The most labels the dictionary takes: every word is a row of the list, checked one by one.
    static constexpr uint64_t MaxLabels = 2'000'000;

    explicit GenerateDialog(QWidget* parent);

    // The options as the controls give them; throws AppError naming what is wrong (a pattern, a file, a
    // list, affixes without words, no source).
    GenerateOptions options() const;
    // Counts now (the count shown is otherwise made a moment after the last change).
    void recount();
    QString countText() const;
    // The labels OK made, in the generator's order.
    const std::vector<QByteArray>& labels() const { return labels_; }

private:
    void make();

    QLineEdit* PatternEdit;
    QLineEdit* WordsEdit;
    QLineEdit* PrefixesEdit;
    QLineEdit* SuffixesEdit;
    QLineEdit* CombineEdit;
    QCheckBox* HyphenCheckBox;
    QSpinBox* MinLengthSpin;
    QSpinBox* MaxLengthSpin;
    QCheckBox* NoDigitsCheckBox;
    QCheckBox* NoHyphensCheckBox;
    QLabel* CountLabel;
    QDialogButtonBox* Buttons;
    QTimer* countTimer_;
    std::vector<QByteArray> labels_;
};
