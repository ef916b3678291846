#pragma once

#include "gui/app/dragorigin.h"

#include "core/lists/notcheckedmodel.h"
#include "core/lists/resultrow.h"

#include <QGroupBox>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QTreeView;
class ResultListView;
class ResultModel;
class ResultFilterModel;

// The "Result" group: the found records, the chosen records, moving rows between them (the Choose button or
// dragging), and the buttons of the three exports, whose work the window does. Beside the found records, on
// a tab of their own, the names that could not be checked, with Retry and their own export.
class ResultPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ResultPanel(QWidget* parent);
    // The selected rows of a list, one name a line as shown, or as CSV with the export's header.
    static QString copyText(QTreeView* view, bool csv);

    ResultModel* found() const { return found_; }
    ResultModel* chosen() const { return chosen_; }
    NotCheckedModel* notChecked() const { return notChecked_; }
    // The not-checked row the detail window is about: the first selected one.
    std::optional<NotCheckedModel::Row> firstSelectedNotChecked() const;
    void setRetryEnabled(bool enabled);
    // The found row the detail window is about: the first selected one.
    std::optional<ResultRow> firstSelectedFound() const;
    DragOrigin dragOrigin() const { return dragOrigin_; }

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
    void addNotChecked(NotCheckedModel::Row row);
    void flushRows();
    void clearFound();
    void clearNotChecked();

signals:
    void exportTxtClicked();
    void exportCsvClicked();
    void exportExcelClicked();
    void foundDoubleClicked();
    void retryClicked();
    void exportNotCheckedClicked();
    void notCheckedDoubleClicked();
    // Rows came into the not-checked list or left it.
    void notCheckedChanged();
    // "Watch" from the context menu of the found or chosen list: the selected rows' names.
    void watchRequested(const std::vector<QByteArray>& domains);

private:
    void buildTabs();
    QLayout* buildFoundFilter();
    void addCopyCommands(QTreeView* view);
    void applyFoundFilter();
    void noteFoundZones(int first, int last);
    void offerCommands(QTreeView* view, const QPoint& at);
    void buildButtons(QHBoxLayout* leftButtons, QHBoxLayout* rightButtons);
    void connectCommands();
    std::vector<QByteArray> selectedDomains(QTreeView* view) const;
    void moveSelectedRows(ResultListView* source, ResultModel* sourceModel, ResultModel* targetModel);
    void showNotCheckedCount();

    ResultModel* found_;
    ResultFilterModel* foundFilter_;
    ResultModel* chosen_;
    NotCheckedModel* notChecked_;
    std::vector<ResultRow> pendingRows_;
    std::vector<NotCheckedModel::Row> pendingNotChecked_;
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
    QTabWidget* ResultTabs;
    QTreeView* NotCheckedList;
    QLineEdit* FoundFilterEdit;
    QSpinBox* FoundMinLength;
    QSpinBox* FoundMaxLength;
    QComboBox* FoundZoneFilter;
    QCheckBox* FoundNoDigits;
    QCheckBox* FoundNoHyphens;
    QToolButton* RetryButton;
    QToolButton* ExportNotChecked;
};
