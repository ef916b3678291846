#pragma once

#include "engine/thread.h"
#include "engine/workerevent.h"
#include "lists/dictionarymodel.h"
#include "lists/resultmodel.h"

#include <QDate>
#include <QMainWindow>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QProgressBar;
class QRadioButton;
class QTimer;
class QToolButton;
class ResultListView;
class WhoisClient;
class ExcelApplication;

// Program-wide values of the main window's unit.
extern QString AppDir;                             // the executable's folder, with a trailing separator
extern QDate ReferenceDate;                        // the local date when the main window was created
extern std::shared_ptr<TSafeStringList> WordQueue; // the current run's lists; empty between runs
extern std::shared_ptr<TSafeStringList> ZoneList;
extern QByteArray NewWord; // the word typed into the "New word" dialog

void LoadZoneList();

class TMainForm : public QMainWindow, public LookupOwner {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // LookupOwner: called by the workers.
    void postQueueEmpty(uint64_t runId) override;
    void postWorkersDone(uint64_t runId) override;
    void addResult(uint64_t runId, const ResultRow& row) override;

    QString statusText() const;
    int32_t runState() const { return RunState; }
    int progressMaximum() const { return progressMax_; }
    DictionaryModel* dictionary() const { return dictionaryModel_; }
    // The found records, with every row handed over so far.
    ResultModel* results();
    ResultModel* chosen() const { return choosedModel_; }
    int32_t dragOrigin() const { return DragOrigin; }
    // The spreadsheet application the workbook export drives (replaceable in tests).
    void setExcelApp(std::unique_ptr<ExcelApplication> app);

    // Controls, named as the program names them.
    QWidget* ProcessPanel;
    QGroupBox* GroupBox3;
    QLabel* Label4;
    ResultListView* ResultList;
    QLabel* Label5;
    ResultListView* ChoosedList;
    QToolButton* SelectAllFRButton;
    QToolButton* ClearAllFRButton;
    QToolButton* ChooseButton;
    QToolButton* ExportTXT;
    QToolButton* ExportCSV;
    QToolButton* ExportExcel;
    QGroupBox* GroupBox4;
    QRadioButton* FreeRadio;
    QRadioButton* FreeReleasedRadio;
    QLineEdit* DayMaskEdit;
    QLabel* DaysLabel;
    QLabel* Label3;
    QProgressBar* WhoisProgressBar;
    QToolButton* StartButton;
    QToolButton* PauseButton;
    QToolButton* StopButton;
    QGroupBox* Panel1;
    QGroupBox* GroupBox1;
    QLabel* Label2;
    QListView* DictionaryListBox;
    QToolButton* DicAddButton;
    QToolButton* DicDeleteButton;
    QToolButton* DicCheckAllButton;
    QToolButton* DicClearAllButton;
    QLabel* DicFileNameLabel;
    QLineEdit* DicFileName;
    QToolButton* LoadButton;
    QToolButton* BrowseButton;
    QGroupBox* GroupBox2;
    QLabel* Label1;
    QListWidget* ZonesListBox;
    QToolButton* AddZButton;
    QToolButton* ZoneCheckAllButton;
    QToolButton* ZoneClearAllButton;
    QGroupBox* GroupBox5;
    QLabel* ThreadLabel;
    QLineEdit* ThreadNumEdit;
    QToolButton* DefaultButton;
    QStatusBar* MainStatusBar;
    QLabel* MainStatusText;
    QTimer* WordsTimer;
    QAction* Zones1;
    QAction* SuggestionTool1;
    QAction* Help1;

public slots:
    // Menu and zones group.
    void Zones1Click();
    void AddZButtonClick();
    void SuggestionTool1Click();
    void Help1Click();
    // Run control.
    void StartButtonClick();
    void PauseButtonClick();
    void StopButtonClick();
    void WordsTimerTimer();
    // Dictionary panel.
    void BrowseButtonClick();
    void LoadButtonClick();
    void DicAddButtonClick();
    void DicDeleteButtonClick();
    void DicCheckAllButtonClick();
    void DicClearAllButtonClick();
    void ZoneCheckAllButtonClick();
    void ZoneClearAllButtonClick();
    void DayMaskEditEnter();
    void DefaultButtonClick();
    // Result lists.
    void SelectAllFRButtonClick();
    void ClearAllFRButtonClick();
    void ChooseButtonClick();
    void ResultListStartDrag();
    void ChoosedListStartDrag();
    bool ResultListDragOver() const;
    bool ChoosedListDragOver() const;
    void ResultListDragDrop();
    void ChoosedListDragDrop();
    void ResultListDblClick();
    // Exports.
    void ExportCSVClick();
    void ExportTXTClick();
    void ExportExcelClick();

    void setStatusText(const QString& text);
    void flushRows();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void buildControls();
    void applySavedDefaults();
    void WMWorkersDone(uint64_t runId);
    void WMQueueEmpty(uint64_t runId);
    void setSearchInputsEnabled(bool enabled);
    void MoveSelectedRows(ResultListView* source, ResultModel* sourceModel, ResultModel* targetModel);
    void loadDictionary(const QString& path);
    void exportText(const QString& filter, const QString& extension,
                    bool (*writer)(QIODevice&, const std::vector<ResultRow>&));
    void setProgress(int position, int maximum);

    int32_t RunState = 0;
    std::shared_ptr<TSafeList<TLookupThread>> ThreadList;
    int32_t ThreadCount = 0;
    int32_t DragOrigin = 0;

    LookupRun run_;
    uint64_t lastRunId_ = 0;
    int progressMax_ = 1;
    std::vector<ResultRow> pendingRows_; // handed over by workers, shown at the next flush
    QTimer* rowFlushTimer_ = nullptr;    // the next flush, while rows are pending
    // False once the window is gone; calls queued for it by workers then do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QString exportFileName_;
    QString dictionaryDialogFile_;

    DictionaryModel* dictionaryModel_;
    ResultModel* resultModel_;
    ResultModel* choosedModel_;
    std::unique_ptr<WhoisClient> Whois;
    std::unique_ptr<ExcelApplication> ExcelApp;
};

extern TMainForm* MainForm;
