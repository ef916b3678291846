/*
 * Lays out the controls of a run in one column and translates between them and an ExpiryWindow:
 * readWindow builds one from the mode controls, showWindow sets the controls from one. Clicks on
 * the three buttons are only passed on as signals, so nothing here starts or stops any work. The
 * owner answers by calling showIdle, showRunning or showPaused, which decide what can be clicked
 * next. showPaused changes just two buttons and relies on showRunning having come before it.
 */
#include "gui/app/runpanel.h"

#include "core/common/editint.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/dialogs.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

RunPanel::RunPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("RunPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    GroupBox4 = named(new QGroupBox(QStringLiteral("Search results"), this), "GroupBox4");
    auto* modes = new QHBoxLayout(GroupBox4);
    FreeRadio = named(new QRadioButton(QStringLiteral("Show only free"), GroupBox4), "FreeRadio");
    // Radio buttons with the same parent exclude each other in Qt, so checking one mode unchecks
    // the other and no code here has to clear it.
    FreeRadio->setChecked(true);
    FreeReleasedRadio =
        named(new QRadioButton(QStringLiteral("Show free and which will expire in "), GroupBox4), "FreeReleasedRadio");
    DayMaskEdit = named(new QLineEdit(GroupBox4), "DayMaskEdit");
    DayMaskEdit->setFixedWidth(36);
    // Focus events go to the field itself and not to its parent, so the panel has to watch the
    // field through eventFilter.
    DayMaskEdit->installEventFilter(this);
    DaysLabel = named(new QLabel(QStringLiteral("days"), GroupBox4), "DaysLabel");
    modes->addWidget(FreeRadio);
    modes->addSpacing(24);
    modes->addWidget(FreeReleasedRadio);
    modes->addWidget(DayMaskEdit);
    modes->addWidget(DaysLabel);
    modes->addStretch(1);
    // Beside the progress bar, under the modes: the modes' row has no width to spare.
    RankCheckBox = named(new QCheckBox(QStringLiteral("Rank free names"), this), "RankCheckBox");
    RankCheckBox->setToolTip(QStringLiteral("Give each free name a score from 0 to 100 (short, pronounceable, a "
                                            "dictionary word, taken in other zones; digits and hyphens cost)"));
    column->addWidget(GroupBox4);

    auto* progressRow = new QHBoxLayout;
    Label3 = named(new QLabel(QStringLiteral("Process:"), this), "Label3");
    WhoisProgressBar = named(new QProgressBar(this), "WhoisProgressBar");
    WhoisProgressBar->setRange(0, 1);
    WhoisProgressBar->setValue(0);
    WhoisProgressBar->setTextVisible(false);
    WhoisProgressBar->setFixedHeight(24);
    StartButton = pictureButton("StartButton", Glyph::Triangle, this);
    PauseButton = pictureButton("PauseButton", Glyph::Bars, this);
    StopButton = pictureButton("StopButton", Glyph::Square, this);
    StartButton->setToolTip(QStringLiteral("Start"));
    PauseButton->setToolTip(QStringLiteral("Pause"));
    StopButton->setToolTip(QStringLiteral("Stop"));
    progressRow->addWidget(RankCheckBox);
    progressRow->addSpacing(12);
    progressRow->addWidget(Label3);
    progressRow->addWidget(WhoisProgressBar, 1);
    progressRow->addWidget(StartButton);
    progressRow->addWidget(PauseButton);
    progressRow->addWidget(StopButton);
    column->addLayout(progressRow);

    connect(StartButton, &QToolButton::clicked, this, &RunPanel::startClicked);
    connect(PauseButton, &QToolButton::clicked, this, &RunPanel::pauseClicked);
    connect(StopButton, &QToolButton::clicked, this, &RunPanel::stopClicked);
    // Start and the mode controls are left enabled, so a new panel is in the same state that
    // showIdle sets.
    StopButton->setEnabled(false);
    PauseButton->setEnabled(false);
}

// Reacts to focus however it came, by mouse or by Tab. The event is not consumed: the base class
// returns false, so the field still handles it and shows its cursor.
bool RunPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == DayMaskEdit && e->type() == QEvent::FocusIn)
        chooseExpiringMode();
    return QWidget::eventFilter(watched, e);
}

void RunPanel::chooseExpiringMode() { FreeReleasedRadio->setChecked(true); }

// The days text is looked at only in the second mode, so a bad text left in the field can't hold
// up a free-only run. An empty result means that the user has already seen the message.
std::optional<ExpiryWindow> RunPanel::readWindow(QDate referenceDate) {
    if (FreeRadio->isChecked())
        return ExpiryWindow{false, 0, referenceDate};
    const auto days = parseEditInteger(DayMaskEdit->text());
    if (!days) {
        Dialogs::message(window(), QStringLiteral("Enter correct value in Day box."), QStringLiteral("Error"));
        DayMaskEdit->clear();
        return std::nullopt;
    }
    return ExpiryWindow{true, *days, referenceDate};
}

// The parameter hides QWidget::window() inside this method. In the free-only mode the days field
// keeps its text.
void RunPanel::showWindow(const ExpiryWindow& window) {
    (window.listExpiring ? FreeReleasedRadio : FreeRadio)->setChecked(true);
    if (window.listExpiring)
        DayMaskEdit->setText(QString::number(window.days));
}

bool RunPanel::rankFreeNames() const { return RankCheckBox->isChecked(); }

// Paused windows keep these controls locked as well, because showPaused doesn't call this.
void RunPanel::setModeEnabled(bool enabled) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{FreeRadio, FreeReleasedRadio, DayMaskEdit, DaysLabel, RankCheckBox})
        w->setEnabled(enabled);
}

void RunPanel::showIdle() {
    setModeEnabled(true);
    StartButton->setEnabled(true);
    PauseButton->setEnabled(false);
    StopButton->setEnabled(false);
}

void RunPanel::showRunning() {
    setModeEnabled(false);
    StartButton->setEnabled(false);
    PauseButton->setEnabled(true);
    StopButton->setEnabled(true);
}

void RunPanel::showPaused() {
    StartButton->setEnabled(true);
    PauseButton->setEnabled(false);
}

// progressMaximum() gives back the maximum exactly as passed, even 0, while the bar itself works
// with at least 1.
void RunPanel::setProgress(int position, int maximum) {
    progressMax_ = maximum;
    // A bar whose maximum is 0 would show Qt's busy animation; it shows an empty bar instead.
    WhoisProgressBar->setRange(0, std::max(maximum, 1));
    // QProgressBar ignores a value outside its range and would stay where it was, so position 12
    // of 10 is clamped to 10 and fills the bar.
    WhoisProgressBar->setValue(std::clamp(position, 0, std::max(maximum, 1)));
}
