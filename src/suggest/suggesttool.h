/*
 * Declares the suggestion tool's dialog, which is itself the STOwner its workers report to. Seeds
 * wait in STWordQueue and result words gather in STResultList, both held by shared pointer so that
 * detached workers can go on using them. A worker's notice carries its run's id, which can be
 * compared with runId_ to tell a current notice from a stale one.
 */
#pragma once

#include "suggest/stthread.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QTimer;
class QToolButton;

// The suggestion tool: grows a file of seed words into a larger word file through the keyword-suggestion
// service.
class TSTForm : public QDialog, public STOwner {
    Q_OBJECT
public:
    explicit TSTForm(QWidget* parent = nullptr);
    ~TSTForm() override;

    void postQueueEmpty(uint64_t runId) override;
    void postWorkersDone(uint64_t runId) override;

    QString statusText() const;
    // Relies on no run being numbered 0, since such a run would look idle.
    bool running() const { return runId_ != 0; }
    // Shares the live list, not a copy, so a caller's change reaches the workers too.
    std::shared_ptr<TSafeStringList> queue() const { return STWordQueue; }
    std::shared_ptr<TSafeStringList> results() const { return STResultList; }

    QLabel* DicSTLabel;
    QLineEdit* DicSTEdit;
    QToolButton* BrowseSTButton;
    QLabel* DicDTLabel;
    QLineEdit* DicDTEdit;
    QToolButton* BrowseDTButton;
    QGroupBox* GroupBox1;
    QCheckBox* IncludeCheckBox;
    QCheckBox* ExclArtsCheckBox;
    QCheckBox* ExclWordsCheckBox;
    QLineEdit* WordsNumEdit;
    QLabel* Label3;
    QCheckBox* ExclCharsCheckBox;
    QLineEdit* CharsNumEdit;
    QLabel* Label4;
    QGroupBox* GroupBox2;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QLineEdit* TopEdit;
    QLabel* Label2;
    QLabel* Label1;
    QLineEdit* ThreadNumEdit;
    QToolButton* DefaultButton;
    QProgressBar* ProgressBar;
    QToolButton* StartButton;
    QToolButton* CloseButton;
    QLabel* STStatusBar;
    QTimer* STWordsTimer;

public slots:
    void FormShow();
    void BrowseSTButtonClick();
    void BrowseDTButtonClick();
    void StartButtonClick();
    void STWordsTimerTimer();
    void CloseButtonClick();
    void DefaultButtonClick();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* event) override;
    // QDialog calls this for Escape and when the window is closed, so both come through here.
    void reject() override;

private:
    void FormCreate();
    void WMQueueEmpty(uint64_t runId);
    void WMWorkersDone(uint64_t runId);
    void loadSource(const QString& path);
    void backToIdle(const QString& status);

    std::shared_ptr<TSafeStringList> STWordQueue;
    std::shared_ptr<TSafeStringList> STResultList;
    std::shared_ptr<TSafeList<TSTThread>> STThreadList;
    int32_t STWordsCount = 0;
    uint64_t runId_ = 0; // the run in progress; 0 when idle
    // Kept apart because runId_ returns to 0 between runs and then no longer tells which id was
    // used last.
    uint64_t lastRunId_ = 0;
    QString dialogFile_;
    // False once the window is gone; calls queued for it by workers then do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

extern TSTForm* STForm;
