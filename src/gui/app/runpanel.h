#pragma once

#include "core/engine/outcome.h"

#include <QWidget>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QCheckBox;
class QRadioButton;
class QToolButton;

// The lower left of the main window: the display mode ("Show only free" or with expiring names within N
// days), the progress bar and the Start, Pause and Stop buttons.
class RunPanel : public QWidget {
    Q_OBJECT
public:
    explicit RunPanel(QWidget* parent);

    // The window the run lists expiring names in, from the mode controls. In the second mode a days text
    // that is no integer is refused with its message, the box emptied, and nothing returned.
    std::optional<ExpiryWindow> readWindow(QDate referenceDate);
    // "Rank free names": each free name found gets a score (the Score column of the lists).
    bool rankFreeNames() const;

    // Shows a run's window in the mode controls (a resumed run's).
    void showWindow(const ExpiryWindow& window);

    // Enables the controls for an idle, running or paused window.
    void showIdle();
    void showRunning();
    void showPaused();

    void setProgress(int position, int maximum);
    int progressMaximum() const { return progressMax_; }

    // DayMaskEditEnter: typing days chooses the second mode.
    void chooseExpiringMode();

signals:
    void startClicked();
    void pauseClicked();
    void stopClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void setModeEnabled(bool enabled);

    QGroupBox* GroupBox4;
    QRadioButton* FreeRadio;
    QRadioButton* FreeReleasedRadio;
    QLineEdit* DayMaskEdit;
    QLabel* DaysLabel;
    QCheckBox* RankCheckBox;
    QLabel* Label3;
    QProgressBar* WhoisProgressBar;
    QToolButton* StartButton;
    QToolButton* PauseButton;
    QToolButton* StopButton;
    int progressMax_ = 1;
};
