#pragma once

#include "lists/resultrow.h"

#include <QGroupBox>
#include <vector>

class QLabel;
class QToolButton;
class ResultListView;
class ResultModel;

// The "Result" group: the found records, the chosen records, moving rows between them (the Choose button or
// dragging), and the buttons of the three exports, whose work the window does.
class ResultPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ResultPanel(QWidget* parent);

    ResultModel* found() const { return found_; }
    ResultModel* chosen() const { return chosen_; }
    // The found row the detail window is about: the first selected one.
    std::optional<ResultRow> firstSelectedFound() const;
    int32_t dragOrigin() const { return static_cast<int32_t>(dragOrigin_); }

    void SelectAllFRButtonClick();
    void ClearAllFRButtonClick();
    void ChooseButtonClick();
    void ResultListStartDrag();
    void ChoosedListStartDrag();
    bool ResultListDragOver() const;
    bool ChoosedListDragOver() const;
    void ResultListDragDrop();
    void ChoosedListDragDrop();

    // Found rows wait here until the next flush, so rows that arrive together are shown together.
    void addFound(const ResultRow& row);
    void flushRows();
    void clearFound();

signals:
    void exportTxtClicked();
    void exportCsvClicked();
    void exportExcelClicked();
    void foundDoubleClicked();

private:
    enum class DragOrigin { None = 0, Found = 1, Chosen = 2 };
    void moveSelectedRows(ResultListView* source, ResultModel* sourceModel, ResultModel* targetModel);

    ResultModel* found_;
    ResultModel* chosen_;
    std::vector<ResultRow> pendingRows_;
    class QTimer* rowFlushTimer_;
    DragOrigin dragOrigin_ = DragOrigin::None;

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
};
