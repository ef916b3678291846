#pragma once

#include "core/settings/paths.h"
#include "core/suggest/stthread.h"

#include <QDialog>
#include <functional>
#include <memory>

class GuiQueue;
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
class TSTForm : public QDialog {
    Q_OBJECT
public:
    TSTForm(const AppPaths& paths, QWidget* parent = nullptr);
    ~TSTForm() override;

    // The main window's dictionary file, which the source box shows whenever the tool opens.
    std::function<QString()> mainDictionaryFile;

    QString statusText() const;
    bool running() const { return runId_ != 0; }
    std::shared_ptr<TSafeStringList> queue() const { return STWordQueue; }
    std::shared_ptr<TSafeStringList> results() const { return STResultList; }

public slots:
    void FormShow();
    void BrowseSTButtonClick();
    void BrowseDTButtonClick();
    void StartButtonClick();
    void STWordsTimerTimer();
    void CloseButtonClick();
    void DefaultButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void makeControls();
    void layOutControls();
    void connectCommands();

    // The controls, found by their objectName by people and tools that drive the window.
    QLabel* DicSTLabel;
    QLineEdit* DicSTEdit;
    QToolButton* BrowseSTButton;
    QLabel* DicDTLabel;
    QLineEdit* DicDTEdit;
    QLabel* ServiceLabel;
    QLineEdit* ServiceEdit;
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

    void FormCreate();
    void WMQueueEmpty(uint64_t runId, int workersLeft);
    void WMWorkersDone(uint64_t runId);
    bool loadSource(const QString& path);
    QString endText(const STRun::Exchanges& exchanges) const;
    void backToIdle(const QString& status);

    std::shared_ptr<TSafeStringList> STWordQueue;
    std::shared_ptr<TSafeStringList> STResultList;
    int32_t STWordsCount = 0;
    uint64_t runId_ = 0; // the run in progress; 0 when idle
    uint64_t lastRunId_ = 0;
    QString dialogFile_;
    QString loadedSource_; // the file the seed queue was read from
    const AppPaths paths_;
    GuiQueue* queue_;
    std::unique_ptr<STOwner> owner_;
    std::unique_ptr<STRun> run_; // after the owner it reports to
};
