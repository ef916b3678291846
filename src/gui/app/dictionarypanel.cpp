/*
 * Builds the settings column and turns its buttons into changes of the word model and the zone
 * list. Words live in the model, which loading, generating and adding fill. Zones live as list
 * items: the check mark is the choice, and the raw name sits in Qt::UserRole behind the caption
 * shown. The filter and the group only hide rows, so marks outlast them. The config file supplies
 * the saved group, zones, dictionary and thread count, and DefaultButtonClick writes them back. A
 * word file that cannot be read raises AppError, which the calling command catches and shows.
 */
#include "gui/app/dictionarypanel.h"

#include "core/common/apperror.h"
#include "core/common/editint.h"
#include "core/common/lines.h"
#include "core/lists/dictionarymodel.h"
#include "core/settings/config.h"
#include "core/zones/zonefiles.h"
#include "core/zones/zonegroups.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/dialogs.h"
#include "gui/widgets/generatedialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <unordered_set>

namespace {
const int GlyphPreloadDelayMs = 150;
} // namespace

// The dictionary: the words, their buttons and the source file.
QGroupBox* DictionaryPanel::buildDictionaryBox() {
    // Must run before the constructor connects the buttons, since it creates them. It also creates
    // the model that every word command works on; the panel is the model's parent and so deletes
    // it.
    GroupBox1 = named(new QGroupBox(QStringLiteral("Dictionary"), this), "GroupBox1");
    auto* dict = new QVBoxLayout(GroupBox1);
    dict->setSpacing(3);
    Label2 = named(new QLabel(QStringLiteral("Lookup for words:"), GroupBox1), "Label2");
    model_ = new DictionaryModel(this);
    DictionaryListBox = named(new QListView(GroupBox1), "DictionaryListBox");
    DictionaryListBox->setModel(model_);
    // With rows of one height the view measures a single row instead of each, which keeps long
    // word lists quick to lay out.
    DictionaryListBox->setUniformItemSizes(true);
    // Highlighting and checking are separate: DicDeleteButtonClick takes the highlighted rows,
    // while checkedWords reads the marks.
    DictionaryListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DicAddButton = flatButton("DicAddButton", QStringLiteral("Add"), GroupBox1);
    DicDeleteButton = flatButton("DicDeleteButton", QStringLiteral("Delete"), GroupBox1);
    DicCheckAllButton = flatButton("DicCheckAllButton", QStringLiteral("Select All"), GroupBox1);
    DicClearAllButton = flatButton("DicClearAllButton", QStringLiteral("Clear All"), GroupBox1);
    auto* dictButtons = new QHBoxLayout;
    for (auto* b : {DicAddButton, DicDeleteButton, DicCheckAllButton, DicClearAllButton})
        dictButtons->addWidget(b);
    dictButtons->addStretch(1);
    DicFileNameLabel =
        named(new QLabel(QStringLiteral("Source file with domain name words:"), GroupBox1), "DicFileNameLabel");
    DicFileName = named(new QLineEdit(GroupBox1), "DicFileName");
    DicFileName->setReadOnly(true);
    // Filled by Browse... and a dropped file, never typed into: it looks as it behaves.
    QPalette readOnly = DicFileName->palette();
    // The box takes the window's own background colour, so it follows a light or a dark theme.
    readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Window));
    DicFileName->setPalette(readOnly);
    DicFileName->setPlaceholderText(QStringLiteral("Browse... chooses a file"));
    DicFileNameLabel->setBuddy(DicFileName);
    LoadButton = flatButton("LoadButton", QStringLiteral("Load"), GroupBox1);
    BrowseButton = flatButton("BrowseButton", QStringLiteral("Browse..."), GroupBox1);
    GenerateButton = flatButton("GenerateButton", QStringLiteral("Generate..."), GroupBox1);
    GenerateButton->setToolTip(QStringLiteral("Make the words from patterns, affixes or combinations of word lists"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(DicFileName, 1);
    fileRow->addWidget(LoadButton);
    fileRow->addWidget(BrowseButton);
    // Beside the list's caption, where the narrow settings column has room: the file row needs its width
    // for the file's name.
    auto* captionRow = new QHBoxLayout;
    captionRow->addWidget(Label2);
    captionRow->addStretch(1);
    captionRow->addWidget(GenerateButton);
    dict->addLayout(captionRow);
    dict->addWidget(DictionaryListBox, 1);
    dict->addLayout(dictButtons);
    dict->addWidget(DicFileNameLabel);
    dict->addLayout(fileRow);
    return GroupBox1;
}

// The zones: the filter, the group, the list and its buttons.
QGroupBox* DictionaryPanel::buildZonesBox() {
    GroupBox2 = named(new QGroupBox(QStringLiteral("Zones"), this), "GroupBox2");
    auto* zones = new QVBoxLayout(GroupBox2);
    zones->setSpacing(3);
    Label1 = named(new QLabel(QStringLiteral("Make search in zones:"), GroupBox2), "Label1");
    ZoneFilterEdit = named(new QLineEdit(GroupBox2), "ZoneFilterEdit");
    ZoneFilterEdit->setPlaceholderText(QStringLiteral("Filter zones"));
    ZoneFilterEdit->setClearButtonEnabled(true);
    ZoneFilterEdit->setToolTip(QStringLiteral("Type part of a zone: .co finds co, com and co.uk; several words "
                                              "separated by spaces or commas find any of them"));
    ZoneGroupCombo = named(new QComboBox(GroupBox2), "ZoneGroupCombo");
    // The enum value travels as the item's data, and applyZoneFilter and DefaultButtonClick read
    // it from there. The order of the captions can therefore change without changing what a choice
    // means.
    for (const ZoneGroupChoice& c : zoneGroupChoices())
        ZoneGroupCombo->addItem(QString::fromLatin1(c.caption), static_cast<int>(c.group));
    ZoneGroupCombo->setToolTip(
        QStringLiteral("Show one group of zones; Check All and Clear All work on what is shown"));
    // The group saved with the other defaults; on a first start the zones most searched, not the first of
    // fourteen hundred in alphabetical order.
    const std::optional<QByteArray> savedGroup = readMainDefaults(paths_.configFile).zoneGroup;
    // Two cases end at Popular: no group saved, and a saved caption that zoneGroupNamed does not
    // know.
    const ZoneGroup group = savedGroup ? zoneGroupNamed(*savedGroup).value_or(ZoneGroup::Popular) : ZoneGroup::Popular;
    // The chooser's change signal is not connected yet, so setting the index here runs no filter
    // over a list that does not exist so far.
    ZoneGroupCombo->setCurrentIndex(ZoneGroupCombo->findData(static_cast<int>(group)));
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(ZoneFilterEdit, 1);
    filterRow->addWidget(ZoneGroupCombo);
    ZonesListBox = named(new QListWidget(GroupBox2), "ZonesListBox");
    ZonesListBox->setUniformItemSizes(true);
    AddZButton = flatButton("AddZButton", QStringLiteral("Add"), GroupBox2);
    ZoneCheckAllButton = flatButton("ZoneCheckAllButton", QStringLiteral("Check All"), GroupBox2);
    ZoneClearAllButton = flatButton("ZoneClearAllButton", QStringLiteral("Clear All"), GroupBox2);
    auto* zoneButtons = new QHBoxLayout;
    zoneButtons->addWidget(AddZButton);
    zoneButtons->addWidget(ZoneCheckAllButton);
    zoneButtons->addWidget(ZoneClearAllButton);
    zoneButtons->addStretch(1);
    zones->addWidget(Label1);
    zones->addLayout(filterRow);
    zones->addWidget(ZonesListBox, 1);
    zones->addLayout(zoneButtons);
    return GroupBox2;
}

// The boxes come first because the connections at the end need their widgets. paths_ is set before
// the body runs, as buildZonesBox already reads the config file through it.
DictionaryPanel::DictionaryPanel(const AppPaths& paths, QWidget* parent)
    : QGroupBox(QStringLiteral("Settings"), parent), paths_(paths) {
    setObjectName("Panel1");
    setFixedWidth(299);
    auto* settings = new QVBoxLayout(this);
    settings->setSpacing(4);

    // The two numbers are stretch factors, not pixels: spare height is shared 243 to 175, about 58
    // % for the words and 42 % for the zones. The threads box and the button below have no
    // stretch.
    settings->addWidget(buildDictionaryBox(), 243);
    settings->addWidget(buildZonesBox(), 175);
    GroupBox5 = named(new QGroupBox(QStringLiteral("Threads"), this), "GroupBox5");
    auto* threads = new QHBoxLayout(GroupBox5);
    ThreadLabel = named(new QLabel(QStringLiteral("Number of threads: "), GroupBox5), "ThreadLabel");
    ThreadNumEdit = named(new QLineEdit(QStringLiteral("100"), GroupBox5), "ThreadNumEdit");
    ThreadNumEdit->setFixedWidth(44);
    threads->addWidget(ThreadLabel);
    threads->addWidget(ThreadNumEdit);
    threads->addStretch(1);
    settings->addWidget(GroupBox5);

    DefaultButton = flatButton("DefaultButton", QStringLiteral("Set as default..."), this);
    DefaultButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    settings->addWidget(DefaultButton);

    connect(BrowseButton, &QToolButton::clicked, this, &DictionaryPanel::BrowseButtonClick);
    connect(LoadButton, &QToolButton::clicked, this, &DictionaryPanel::LoadButtonClick);
    connect(GenerateButton, &QToolButton::clicked, this, &DictionaryPanel::GenerateButtonClick);
    connect(DicAddButton, &QToolButton::clicked, this, &DictionaryPanel::DicAddButtonClick);
    connect(DicDeleteButton, &QToolButton::clicked, this, &DictionaryPanel::DicDeleteButtonClick);
    connect(DicCheckAllButton, &QToolButton::clicked, this, &DictionaryPanel::DicCheckAllButtonClick);
    connect(DicClearAllButton, &QToolButton::clicked, this, &DictionaryPanel::DicClearAllButtonClick);
    // A signal tied to a signal: the panel does not know the zones window and only passes the
    // click on to its owner.
    connect(AddZButton, &QToolButton::clicked, this, &DictionaryPanel::addZoneClicked);
    connect(ZoneCheckAllButton, &QToolButton::clicked, this, &DictionaryPanel::ZoneCheckAllButtonClick);
    connect(ZoneClearAllButton, &QToolButton::clicked, this, &DictionaryPanel::ZoneClearAllButtonClick);
    connect(DefaultButton, &QToolButton::clicked, this, &DictionaryPanel::DefaultButtonClick);
    // The filter text and the group feed the same slot, which reads both widgets afresh; the
    // values the signals carry are dropped.
    connect(ZoneFilterEdit, &QLineEdit::textChanged, this, &DictionaryPanel::applyZoneFilter);
    connect(ZoneGroupCombo, &QComboBox::currentIndexChanged, this, &DictionaryPanel::applyZoneFilter);
}

// Words come out in model order, whether highlighted or not. Repeats are not removed here, unlike
// in checkedZones.
std::vector<QByteArray> DictionaryPanel::checkedWords() const {
    std::vector<QByteArray> words;
    for (const auto& item : model_->items())
        if (item.checked)
            words.push_back(item.word);
    return words;
}

// Every row is set, hidden ones included, so a mark not asked for is taken away. Names are
// compared as the raw bytes in Qt::UserRole, not as captions, and a wanted zone that is not in the
// list is passed over without notice.
void DictionaryPanel::checkZones(const std::vector<QByteArray>& zones) {
    const std::unordered_set<QByteArray> wanted(zones.begin(), zones.end());
    for (int i = 0; i < ZonesListBox->count(); ++i) {
        QListWidgetItem* item = ZonesListBox->item(i);
        item->setCheckState(wanted.count(item->data(Qt::UserRole).toByteArray()) ? Qt::Checked : Qt::Unchecked);
    }
}

// Hidden rows count too: a zone checked and then filtered out of view is still searched.
std::vector<QByteArray> DictionaryPanel::checkedZones() const {
    std::vector<QByteArray> zones;
    std::unordered_set<QByteArray> seen;
    for (int i = 0; i < ZonesListBox->count(); ++i) {
        const QListWidgetItem* item = ZonesListBox->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        const QByteArray zone = item->data(Qt::UserRole).toByteArray();
        // insert reports whether the zone is new, so the first occurrence fixes the place: com,
        // net, com gives com, net.
        if (seen.insert(zone).second)
            zones.push_back(zone);
    }
    return zones;
}

// Counts all words in the model, checked or not.
int DictionaryPanel::itemCount() const { return static_cast<int>(model_->items().size()); }
// Empty until a file is chosen, and again after words were generated, because those belong to no
// file.
QString DictionaryPanel::dictionaryFile() const { return DicFileName->text(); }

std::optional<int> DictionaryPanel::readThreadCount() {
    // A negative count cannot start a worker and a count above 1000 only exhausts the machine; both are
    // refused like a count that is no number.
    const auto threads = parseEditInteger(ThreadNumEdit->text());
    // The ends are included: 0 and 1000 pass, while -1, 1001 and a text that does not parse are
    // refused. The message comes before the box is emptied, so the user still sees the wrong entry
    // while reading it.
    if (!threads || *threads < 0 || *threads > 1000) {
        Dialogs::message(window(), QStringLiteral("Enter correct value in Threads box."), QStringLiteral("Error"));
        ThreadNumEdit->clear();
        return std::nullopt;
    }
    return *threads;
}

// LoadButton is missing from this list because setThreadsEnabled switches it. The filter, the
// group chooser and AddZButton keep their state, so the zones can still be looked through while
// the marks are locked.
void DictionaryPanel::setSearchInputsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             DictionaryListBox, DicAddButton, DicDeleteButton, DicCheckAllButton, DicClearAllButton, BrowseButton,
             GenerateButton, ZonesListBox, ZoneCheckAllButton, ZoneClearAllButton})
        w->setEnabled(enabled);
}

// The Load button goes with the thread box here, so a caller that wants every input locked has to
// call both methods.
void DictionaryPanel::setThreadsEnabled(bool enabled) {
    ThreadLabel->setEnabled(enabled);
    ThreadNumEdit->setEnabled(enabled);
    LoadButton->setEnabled(enabled);
}

// Rebuilds the list from nothing, in three steps whose order matters: items, then the saved marks,
// then the filter. Marks that were set by hand and not saved as default do not survive it.
void DictionaryPanel::LoadZoneList() {
    ZonesListBox->clear();
    // applyZoneFilter knows outdated keys only by their number. If the new list had as many zones
    // as the old one, keys left here would be matched against the wrong rows.
    zoneKeys_.clear();
    const std::vector<ZoneFileEntry> entries = ListZones(paths_.zonesDir);
    QStringList otherScripts;
    // Items are made whole before the list takes them: a change to an item in a list is a signal to it.
    for (const ZoneFileEntry& z : entries) {
        const QString shown = zoneDisplayName(z.zone);
        auto* item = new QListWidgetItem(shown);
        item->setData(Qt::UserRole, z.zone);
        // True when the caption differs from the stored name. Such a zone shows its stored form as
        // a tip and has its glyphs loaded ahead; unequal lengths settle the question without
        // comparing characters.
        if (shown.size() != z.zone.size() || shown != QLatin1String(z.zone)) {
            item->setToolTip(QString::fromUtf8(z.zone));
            otherScripts << shown;
        }
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        // From here the list owns the item and deletes it in clear().
        ZonesListBox->addItem(item);
    }
    // Once the window has been drawn, not before: a few milliseconds per script.
    if (!otherScripts.isEmpty())
        QTimer::singleShot(GlyphPreloadDelayMs, this,
                           [this, otherScripts] { preloadGlyphs(ZonesListBox->font(), otherScripts); });
    // The zones saved with "Set as default..." come back checked, at start-up as after the zones window.
    const MainDefaults saved = readMainDefaults(paths_.configFile);
    // Without saved zones the list stays unchecked. Blanks and empty parts are dropped: " com,
    // ,net" splits into three parts and yields com and net.
    if (saved.zones && !saved.zones->isEmpty()) {
        std::vector<QByteArray> zones;
        for (const QByteArray& z : saved.zones->split(','))
            if (!z.trimmed().isEmpty())
                zones.push_back(z.trimmed());
        checkZones(zones);
    }
    // New items start out visible, so the filter has to run again. It comes after checkZones
    // because the Checked group depends on the marks.
    applyZoneFilter();
}

// Decides for each row whether it shows: the text filter must let it through, and the group too.
// Only visibility changes, so it can run at any time without touching the choice of zones.
void DictionaryPanel::applyZoneFilter() {
    const ZoneFilter filter(ZoneFilterEdit->text());
    // zoneKeys_ runs parallel to the rows, key i for item i. An empty filter needs no keys, so
    // they may be absent while rows exist.
    if (!filter.isEmpty() && zoneKeys_.size() != static_cast<size_t>(ZonesListBox->count())) {
        // Made when first needed, so that a start does not pay for them.
        zoneKeys_.clear();
        zoneKeys_.reserve(static_cast<size_t>(ZonesListBox->count()));
        for (int i = 0; i < ZonesListBox->count(); ++i)
            zoneKeys_.push_back(zoneFilterKey(ZonesListBox->item(i)->data(Qt::UserRole).toByteArray()));
    }
    const auto group = static_cast<ZoneGroup>(ZoneGroupCombo->currentData().toInt());
    // Repainting is held back until all rows are settled, so the list is drawn once and not row by
    // row.
    ZonesListBox->setUpdatesEnabled(false);
    for (int i = 0; i < ZonesListBox->count(); ++i) {
        QListWidgetItem* item = ZonesListBox->item(i);
        // The test for an empty filter must stay first: it keeps zoneKeys_ from being indexed when
        // no keys were made.
        bool shown = filter.isEmpty() || filter.matches(zoneKeys_[static_cast<std::size_t>(i)]);
        // Checked is judged by the marks at this moment, the other groups by the zone's name, and
        // All lets each row pass that the text filter passed.
        if (shown && group == ZoneGroup::Checked)
            shown = item->checkState() == Qt::Checked;
        else if (shown && group != ZoneGroup::All)
            shown = inZoneGroup(item->data(Qt::UserRole).toByteArray(), group);
        // Equal values mean the row is in the wrong state: hidden but wanted, or visible but not
        // wanted. Rows already right are left alone, which spares the view needless layout work.
        if (item->isHidden() == shown)
            item->setHidden(!shown);
    }
    ZonesListBox->setUpdatesEnabled(true);
}

// Returns captions, which can differ from the raw names; code that needs the zones themselves uses
// checkedZones.
QStringList DictionaryPanel::shownZones() const {
    QStringList shown;
    for (int i = 0; i < ZonesListBox->count(); ++i)
        if (!ZonesListBox->item(i)->isHidden())
            shown << ZonesListBox->item(i)->text();
    return shown;
}

// "Set as default..." saves the dictionary file and the thread count; a user who pressed it expects both
// back at the next start.
void DictionaryPanel::applySavedDefaults() {
    const MainDefaults saved = readMainDefaults(paths_.configFile);
    // The saved text goes back as it is; readThreadCount judges it when the number is needed.
    if (saved.threads)
        ThreadNumEdit->setText(QString::fromUtf8(*saved.threads));
    if (saved.dictionary && !saved.dictionary->isEmpty()) {
        // Set before the file is read, so after a failed read the path still stands in the box and
        // Load can try it again.
        DicFileName->setText(QString::fromUtf8(*saved.dictionary));
        dialogFile_ = DicFileName->text();
        try {
            model_->setWords(readWordFile(DicFileName->text()));
        } catch (const AppError& e) {
            // Shown once the window is up, so the box has a parent on screen.
            QTimer::singleShot(0, this, [this, text = e.text()] { Dialogs::error(window(), text); });
        }
    }
}

// Leaves AppError to its callers. The read finishes before the model is touched, so a file that
// fails leaves the model as it was.
void DictionaryPanel::loadDictionary(const QString& path) {
    std::vector<QByteArray> words;
    {
        // The inner block ends the busy cursor with the read, also when it throws, so no error box
        // appears under an hourglass.
        const BusyCursor busy;
        words = readWordFile(path);
    }
    model_->setWords(std::move(words));
}

void DictionaryPanel::BrowseButtonClick() {
    // dialogFile_ holds the last file chosen and is handed to the dialog; an empty answer means
    // the user chose none, and nothing changes.
    const QString name = Dialogs::openFileName(window(), QStringLiteral("All Files (*)"), dialogFile_);
    if (!name.isEmpty())
        openDictionary(name);
}

void DictionaryPanel::openDictionary(const QString& name) {
    dialogFile_ = name;
    // Emptied before the read, so a file that fails leaves no words of the previous one under the
    // new name. Load differs: there a failed read keeps the present words.
    model_->setWords({});
    // The absolute path is also what DefaultButtonClick saves, so it holds when the program next
    // starts in another folder.
    DicFileName->setText(QFileInfo(name).absoluteFilePath());
    try {
        loadDictionary(DicFileName->text());
    } catch (const AppError& e) {
        Dialogs::error(window(), e.text());
    }
}

void DictionaryPanel::LoadButtonClick() {
    try {
        const QString name = DicFileName->text();
        // Thrown so that the empty field takes the same way to the error box as a file that cannot
        // be read.
        if (name.isEmpty())
            throw AppError(QStringLiteral("Cannot open file: the field \"Source file with domain name words\" is "
                                          "empty; choose a file with Browse..."));
        loadDictionary(name);
    } catch (const AppError& e) {
        Dialogs::error(window(), e.text());
    }
}

// open() returns at once and the work happens in the accepted handler. The dialog deletes itself
// on closing, so no pointer to it is kept.
void DictionaryPanel::GenerateButtonClick() {
    auto* dialog = new GenerateDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const BusyCursor busy;
        std::vector<QByteArray> labels = dialog->labels();
        // Replaces the whole dictionary; the generated labels are not added to the words already
        // there.
        model_->setWords(std::move(labels));
        model_->setAllChecked(true);
        DicFileName->clear(); // the words come from no file: Load would replace them with another's
    });
    dialog->open();
}

void DictionaryPanel::DicAddButtonClick() {
    // Calling an empty std::function throws, so the button does nothing until the owner has set
    // the hook.
    if (!askNewWord)
        return;
    // The question comes back after each word, so several can be typed in a row; closing the
    // dialog ends the loop.
    while (const auto word = askNewWord()) {
        const int row = model_->addWord(*word);
        DictionaryListBox->scrollTo(model_->index(row));
    }
}

// Deletes the highlighted words, not the checked ones, after one question for all of them.
void DictionaryPanel::DicDeleteButtonClick() {
    std::vector<int> rows;
    for (const QModelIndex& i : DictionaryListBox->selectionModel()->selectedIndexes())
        rows.push_back(i.row());
    if (rows.empty())
        return;
    // The selection model lists rows in no fixed order; removeItems is given them ascending.
    std::sort(rows.begin(), rows.end());
    const QString text = rows.size() == 1 ? QStringLiteral("Are you want to delete this item?")
                                          : QStringLiteral("Are you want to delete this items?");
    if (Dialogs::message(window(), text, QStringLiteral("Warning"), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    model_->removeItems(rows);
}

// Both work on the whole dictionary, highlighted or not.
void DictionaryPanel::DicCheckAllButtonClick() { model_->setAllChecked(true); }
void DictionaryPanel::DicClearAllButtonClick() { model_->setAllChecked(false); }

// Both work on the zones shown: with a filter or a group chosen, the hidden zones keep their marks.
void DictionaryPanel::ZoneCheckAllButtonClick() {
    for (int i = 0; i < ZonesListBox->count(); ++i)
        if (!ZonesListBox->item(i)->isHidden())
            ZonesListBox->item(i)->setCheckState(Qt::Checked);
}

// The filter is not run again, so under the Checked group the rows just cleared stay in view until
// the text or the group changes.
void DictionaryPanel::ZoneClearAllButtonClick() {
    for (int i = 0; i < ZonesListBox->count(); ++i)
        if (!ZonesListBox->item(i)->isHidden())
            ZonesListBox->item(i)->setCheckState(Qt::Unchecked);
}

// Saves the checked zones as one line such as com,net, hidden ones included. With none checked the
// line is empty, which LoadZoneList treats as nothing saved. The group is stored by caption, the
// form buildZonesBox looks up at the next start.
void DictionaryPanel::DefaultButtonClick() {
    const std::vector<QByteArray> zones = checkedZones();
    try {
        writeMainDefaults(paths_.configFile, DicFileName->text().toUtf8(), ThreadNumEdit->text().toUtf8(),
                          QByteArrayList(zones.begin(), zones.end()).join(','),
                          zoneGroupCaption(static_cast<ZoneGroup>(ZoneGroupCombo->currentData().toInt())));
    } catch (const AppError& e) {
        Dialogs::error(window(), e.text());
    }
}
