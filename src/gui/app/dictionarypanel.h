#pragma once

#include "core/settings/paths.h"

#include <QGroupBox>
#include <functional>
#include <optional>
#include <vector>

class DictionaryModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QToolButton;

// The right side of the main window ("Settings"): the dictionary with its file, the zones to search, the
// thread count and "Set as default...".
class DictionaryPanel : public QGroupBox {
    Q_OBJECT
public:
    DictionaryPanel(const AppPaths& paths, QWidget* parent);

    DictionaryModel* dictionary() const { return model_; }
    // Asks for one new word; nothing when the user closes the dialog. The "New word" dialog's seam.
    std::function<std::optional<QByteArray>()> askNewWord;

    // The checked words in dictionary order; the search asks each once.
    std::vector<QByteArray> checkedWords() const;
    // The checked zones in list order, each once.
    std::vector<QByteArray> checkedZones() const;
    // Checks exactly these zones (a resumed run's).
    void checkZones(const std::vector<QByteArray>& zones);
    int itemCount() const;
    QString dictionaryFile() const;
    // The thread count, or nothing when the box holds no integer from 0 to 1000 (the box is then emptied
    // and the message shown).
    std::optional<int> readThreadCount();
    // Locks or gives back the inputs a run must not see change.
    void setSearchInputsEnabled(bool enabled);
    void setThreadsEnabled(bool enabled);

    // Fills the zone list from the zone files; the zones saved as default are checked, the others not. The
    // filter and group in force stay.
    void LoadZoneList();
    // Shows the zones the filter box and the group chooser let through; check marks are kept.
    void applyZoneFilter();
    // The captions of the zones shown, in list order.
    QStringList shownZones() const;
    // "Set as default..." values back from config.ini; a dictionary that cannot be read is reported once
    // the window is up.
    void applySavedDefaults();

    void BrowseButtonClick();
    void LoadButtonClick();
    // Opens the Generate dialog; its OK fills the word list with the labels made, every one checked.
    void GenerateButtonClick();
    void DicAddButtonClick();
    void DicDeleteButtonClick();
    void DicCheckAllButtonClick();
    void DicClearAllButtonClick();
    void ZoneCheckAllButtonClick();
    void ZoneClearAllButtonClick();
    void DefaultButtonClick();

    // Takes a word file as Browse... does once the file is chosen (a file dropped on the window).
    void openDictionary(const QString& path);

signals:
    void addZoneClicked();

private:
    QGroupBox* buildDictionaryBox();
    QGroupBox* buildZonesBox();
    void loadDictionary(const QString& path);

    const AppPaths paths_;
    DictionaryModel* model_;
    QString dialogFile_;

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
    QToolButton* GenerateButton;
    QToolButton* BrowseButton;
    QGroupBox* GroupBox2;
    QLabel* Label1;
    QLineEdit* ZoneFilterEdit;
    QComboBox* ZoneGroupCombo;
    QListWidget* ZonesListBox;
    std::vector<QString> zoneKeys_; // the filter key of each zone list item
    QToolButton* AddZButton;
    QToolButton* ZoneCheckAllButton;
    QToolButton* ZoneClearAllButton;
    QGroupBox* GroupBox5;
    QLabel* ThreadLabel;
    QLineEdit* ThreadNumEdit;
    QToolButton* DefaultButton;
};
