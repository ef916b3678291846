/*
 * Turns the dialog's fields into generator options, shows how many labels they give and makes the
 * labels on OK. A change restarts a timer whose timeout runs recount(), which sets the count text
 * and whether OK is enabled. OK runs make(), which reads everything afresh and fills labels_
 * before accepting. Both go through options(), which reports bad input by throwing AppError:
 * recount() shows it in the label, make() in an error box.
 */
#include "gui/widgets/generatedialog.h"

#include "core/common/apperror.h"
#include "gui/widgets/dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLineEdit* edit(const char* name, const QString& placeholder, QWidget* parent) {
    auto* e = named(new QLineEdit(parent), name);
    e->setPlaceholderText(placeholder);
    return e;
}

// 0 is the minimum, and Qt shows the special text in place of the minimum, so an untouched box
// reads "any" and gives 0 to options().
QSpinBox* lengthBox(const char* name, QWidget* parent) {
    auto* s = named(new QSpinBox(parent), name);
    s->setRange(0, 63);
    s->setSpecialValueText(QStringLiteral("any"));
    return s;
}

// The fixed locale groups digits the same way on every system: 2000000 becomes "2,000,000".
QString number(uint64_t n) { return QLocale(QLocale::English).toString(qulonglong(n)); }

// `what` is the field's caption, so that the message tells which of the fields named the empty
// file.
std::vector<QByteArray> wordsOf(const QString& path, const QString& what) {
    std::vector<QByteArray> words = readGenerateWords(path);
    if (words.empty())
        throw AppError(QStringLiteral("%1: the file '%2' has no words").arg(what, path));
    return words;
}

} // namespace

// Widgets are children of the dialog, which deletes them. The timer is connected only after they
// all exist, since recount() reads every field.
GenerateDialog::GenerateDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("GenerateForm"));
    setWindowTitle(QStringLiteral("Generate words"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    PatternEdit = edit("PatternEdit", QStringLiteral("CVCV, [bt]aLL (L letter, V vowel, C consonant, D digit)"), this);
    WordsEdit = edit("WordsEdit", QStringLiteral("a word file, one word a line"), this);
    PrefixesEdit = edit("PrefixesEdit", QStringLiteral("my,get,the or @FILE"), this);
    SuffixesEdit = edit("SuffixesEdit", QStringLiteral("ly,hub or @FILE"), this);
    CombineEdit =
        edit("CombineEdit", QStringLiteral("FILE,FILE[,FILE]: every word of one before every word of the next"), this);
    HyphenCheckBox = named(new QCheckBox(QStringLiteral("Combinations with a hyphen between the words too"), this),
                           "HyphenCheckBox");
    MinLengthSpin = lengthBox("MinLengthSpin", this);
    MaxLengthSpin = lengthBox("MaxLengthSpin", this);
    NoDigitsCheckBox = named(new QCheckBox(QStringLiteral("No digits"), this), "NoDigitsCheckBox");
    NoHyphensCheckBox = named(new QCheckBox(QStringLiteral("No hyphens"), this), "NoHyphensCheckBox");
    form->addRow(QStringLiteral("Patterns:"), PatternEdit);
    form->addRow(QStringLiteral("Words file:"), WordsEdit);
    form->addRow(QStringLiteral("Prefixes:"), PrefixesEdit);
    form->addRow(QStringLiteral("Suffixes:"), SuffixesEdit);
    form->addRow(QStringLiteral("Combine files:"), CombineEdit);
    form->addRow(QString(), HyphenCheckBox);
    form->addRow(QStringLiteral("Shortest:"), MinLengthSpin);
    form->addRow(QStringLiteral("Longest:"), MaxLengthSpin);
    form->addRow(QString(), NoDigitsCheckBox);
    form->addRow(QString(), NoHyphensCheckBox);
    column->addLayout(form);
    CountLabel = named(new QLabel(this), "CountLabel");
    CountLabel->setWordWrap(true);
    column->addWidget(CountLabel);
    Buttons = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "GenerateButtons");
    column->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &GenerateDialog::make);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Counting reads the files and may make up to MaxLabels labels: once typing pauses, not at every key.
    countTimer_ = new QTimer(this);
    // start() on a running timer begins the wait again: three keys 100 ms apart give one count,
    // 300 ms after the last.
    countTimer_->setSingleShot(true);
    countTimer_->setInterval(300);
    connect(countTimer_, &QTimer::timeout, this, &GenerateDialog::recount);
    // qOverload<>() picks the start() without arguments, so the signal's own argument is dropped.
    // With start(int), a spin box's value would become the interval.
    for (QLineEdit* e : {PatternEdit, WordsEdit, PrefixesEdit, SuffixesEdit, CombineEdit})
        connect(e, &QLineEdit::textChanged, countTimer_, qOverload<>(&QTimer::start));
    for (QCheckBox* c : {HyphenCheckBox, NoDigitsCheckBox, NoHyphensCheckBox})
        connect(c, &QCheckBox::toggled, countTimer_, qOverload<>(&QTimer::start));
    for (QSpinBox* s : {MinLengthSpin, MaxLengthSpin})
        connect(s, &QSpinBox::valueChanged, countTimer_, qOverload<>(&QTimer::start));
    // Sets the label and OK before the first change. With every field blank options() throws, so
    // the dialog opens with the request for a source and OK disabled.
    recount();
}

GenerateOptions GenerateDialog::options() const {
    GenerateOptions o;
    // Blank parts are dropped: "CVCV, ,DD" gives the two patterns "CVCV" and "DD".
    for (const QString& p : PatternEdit->text().split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!p.trimmed().isEmpty())
            o.patterns.push_back(p.trimmed().toUtf8());
    // A blank field means the option is not used, while a named file without words is an error.
    const QString words = WordsEdit->text().trimmed();
    if (!words.isEmpty())
        o.words = wordsOf(words, QStringLiteral("Words file"));
    if (!PrefixesEdit->text().trimmed().isEmpty())
        o.prefixes = readAffixList(PrefixesEdit->text(), QStringLiteral("Prefixes"));
    if (!SuffixesEdit->text().trimmed().isEmpty())
        o.suffixes = readAffixList(SuffixesEdit->text(), QStringLiteral("Suffixes"));
    if (!CombineEdit->text().trimmed().isEmpty()) {
        // Empty parts are kept here, unlike in the patterns, so "a.txt," counts as two files, the
        // second with an empty name. The number is checked before any file is read.
        const QStringList files = CombineEdit->text().split(QLatin1Char(','));
        if (files.size() < 2 || files.size() > 3)
            throw AppError(QStringLiteral("Combine files: two or three files, apart by commas"));
        for (const QString& f : files)
            o.combine.push_back(wordsOf(f.trimmed(), QStringLiteral("Combine files")));
    }
    o.hyphen = HyphenCheckBox->isChecked();
    o.minLength = MinLengthSpin->value();
    o.maxLength = MaxLengthSpin->value();
    o.noDigits = NoDigitsCheckBox->isChecked();
    o.noHyphens = NoHyphensCheckBox->isChecked();
    // Affixes, lengths and the check boxes only shape words, so one of these three sources must be
    // there. The test comes last, so a fault in a file or list is reported first.
    if (o.patterns.empty() && o.words.empty() && o.combine.empty())
        throw AppError(QStringLiteral("Give a pattern, a words file or combine files."));
    return o;
}

QString GenerateDialog::countText() const { return CountLabel->text(); }

void GenerateDialog::recount() {
    // A direct call also cancels a waiting timeout, which would count the same input again.
    countTimer_->stop();
    QPushButton* ok = Buttons->button(QDialogButtonBox::Ok);
    try {
        const GenerateTally t = Generator(options()).count(MaxLabels);
        // The limit itself is allowed: exactly 2,000,000 labels pass and 2,000,001 do not.
        const bool tooMany = t.beyond || t.written > MaxLabels;
        QString text = tooMany ? QStringLiteral("More than %1 words: more than the dictionary holds. Narrow the "
                                                "options, or search them with taliscope-batch --generate.")
                                     .arg(number(MaxLabels))
                               : QStringLiteral("%1 words").arg(number(t.written));
        if (const QString left = leftOutText(t); !tooMany && !left.isEmpty())
            text += QStringLiteral(" (left out: %1)").arg(left);
        CountLabel->setText(text);
        // OK stays off for zero labels as well, for example when the length limits leave nothing.
        ok->setEnabled(!tooMany && t.written > 0);
    } catch (const AppError& e) {
        // Shown in the label, not in a box, because half-typed input often fails and a modal box
        // would interrupt the typing.
        CountLabel->setText(e.text());
        ok->setEnabled(false);
    }
}

// Reads the controls and files again instead of relying on the last count: OK can be pressed
// within the 300 ms after a change, while the button still reflects the earlier input.
void GenerateDialog::make() {
    try {
        const Generator g(options());
        const GenerateTally t = g.count(MaxLabels);
        if (t.beyond || t.written > MaxLabels)
            throw AppError(QStringLiteral("The options give more than %1 words, more than the dictionary holds: "
                                          "narrow them, or search them with taliscope-batch --generate.")
                               .arg(number(MaxLabels)));
        std::vector<QByteArray> labels;
        // Reserved only after the limit check, which bounds the size at MaxLabels.
        labels.reserve(size_t(t.written));
        g.forEachLabel([&](QByteArrayView label) {
            // The view does not own its bytes, so each label is copied to outlive the callback.
            labels.emplace_back(label.toByteArray());
            return true;
        });
        // Stored only once the list is complete, so a throw on the way leaves labels_ as it was,
        // and stored before accept(), so whoever waits for the dialog finds it filled.
        labels_ = std::move(labels);
        accept();
    } catch (const AppError& e) {
        // accept() was not reached, so the dialog stays open with the input to correct.
        Dialogs::error(this, e.text());
    }
}
