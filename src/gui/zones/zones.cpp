#include "gui/zones/zones.h"

#include "gui/widgets/controls.h"

#include "core/common/apperror.h"
#include "core/engine/domainname.h"
#include "core/engine/hostcheck.h"
#include "core/engine/hosttext.h"
#include "core/engine/rdapbootstrap.h"
#include "core/session/searchservices.h"
#include "core/settings/config.h"
#include "core/zones/zonegroups.h"
#include "gui/widgets/backgroundjob.h"
#include "gui/widgets/dialogs.h"

#include <QCollator>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {
constexpr int TextRole = Qt::UserRole;      // the node's text as last seen, to tell renames from repaints
constexpr int ImageRole = Qt::UserRole + 1; // a TreeImage, the index of its picture
constexpr int BytesRole = Qt::UserRole + 2; // the name as bytes, as read from the zone file

QPushButton* speedButton(const char* name, const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::NoFocus); // used with the mouse only
    return b;
}

QByteArray nodeBytes(const QTreeWidgetItem* item) {
    // A name typed or edited in the window is encoded from what the user typed; one read from a file keeps
    // its bytes as long as its text is unchanged.
    const QString text = item->text(0);
    if (item->data(0, TextRole).toString() == text && item->data(0, BytesRole).isValid())
        return item->data(0, BytesRole).toByteArray();
    return text.toUtf8();
}

// A zone typed in another script is kept as its A-label, the name its file and its queries use; nothing when
// the text is ASCII already or cannot be a domain name.
std::optional<QByteArray> zoneALabel(const QString& typed) {
    const bool ascii = std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return std::nullopt;
    return asciiDomain(typed.toUtf8());
}

// Hosts on one server are asked one after another, servers in parallel: this many at once.
constexpr int CheckWorkers = 32;

QByteArray serverOf(const QByteArray& host) { return isRdapHost(host) ? rdapServerHost(host) : host.toLower(); }
} // namespace

QImage drawZoneIcon(const QColor& fill) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y) {
        for (int x = 4; x < 12; ++x) {
            const bool edgeX = x == 4 || x == 11, edgeY = y == 4 || y == 11;
            if (edgeX && edgeY)
                continue; // corner pixels cut off
            img.setPixelColor(x, y, edgeX || edgeY ? QColor(Qt::black) : fill);
        }
    }
    return img;
}

TZonesForm::TZonesForm(const AppPaths& paths, std::shared_ptr<SearchServices> services, QWidget* parent)
    : QDialog(parent), paths_(paths), services_(std::move(services)), checkJob_(std::make_unique<BackgroundJob>(this)) {
    setObjectName("ZonesForm");
    setWindowTitle(QStringLiteral("Zones configuration"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint);
    // The designed size the first time; it grows where the font needs more, and the tree takes any room the
    // user gives it.
    resize(391, 447);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 6, 0);
    body->setSpacing(7);
    body->addLayout(buildTree(), 1);
    body->addLayout(buildCommands());
    buildIconSources();
    outer->addLayout(body, 1);
    outer->addWidget(buildButtonPanel());
    outer->addWidget(buildStatusBar());
    connectCommands();
    layout()->activate(); // its size constraints set before the window exists, as the main window's

    // A WHOIS server answers when the exchange succeeds; an RDAP server when any HTTP status comes back
    // over a verified connection.
    probe = [](const QByteArray& host, const QByteArray& domain) {
        const HostAnswer a = HostCheck().ask(host, domain);
        return Probe(a.answered, QString::fromUtf8(a.failure));
    };
    // Shares the runs' day cache of passed tests both ways; the profiles and the cache are read once per check,
    // not once per host: a check of every zone of the root asks a thousand hosts.
    selfTest = [this](const QByteArray& host, const QByteArray& zone) { return checks_->selfTest(host, zone); };
    // The DNS step as a run would take it for the zone, when the settings have it on.
    dnsCheck = [this](const QByteArray& zone) -> QByteArray {
        return dnsPreCheckOn(paths_.configFile) ? checks_->dnsStep(zone) : QByteArray();
    };
}

TZonesForm::~TZonesForm() = default;

// The filter above the tree of zones and their hosts.
QLayout* TZonesForm::buildTree() {
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    ZoneFilterEdit = new QLineEdit(this);
    ZoneFilterEdit->setObjectName("ZoneFilterEdit");
    ZoneFilterEdit->setPlaceholderText(QStringLiteral("Filter zones"));
    ZoneFilterEdit->setClearButtonEnabled(true);
    ZoneFilterEdit->setMinimumWidth(257);
    ZoneFilterEdit->setToolTip(QStringLiteral("Type part of a zone: .co finds co, com and co.uk; several words "
                                              "separated by spaces or commas find any of them"));
    left->addWidget(ZoneFilterEdit);
    ZoneTree = new QTreeWidget(this);
    ZoneTree->setObjectName("ZoneTree");
    ZoneTree->setMinimumWidth(257);
    ZoneTree->setHeaderHidden(true);
    // The host, what its self-test found; and beside a zone, the protocols its searches ask by.
    ZoneTree->setColumnCount(3);
    ZoneTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The columns fit the rows in view: measuring all 1,500 zones at every keystroke of the filter would
    // make typing lag.
    ZoneTree->header()->setResizeContentsPrecision(0);
    ZoneTree->setIndentation(19);
    ZoneTree->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    ZoneTree->setExpandsOnDoubleClick(true);
    ZoneTree->setUniformRowHeights(true);
    left->addWidget(ZoneTree, 1);
    return left;
}

// The commands beside the tree: zones, hosts, the host check and Delete.
QLayout* TZonesForm::buildCommands() {
    auto* side = new QVBoxLayout;
    side->setSpacing(4);
    GroupBox1 = new QGroupBox(QStringLiteral("Root zone:"), this);
    GroupBox1->setObjectName("GroupBox1");
    auto* g1 = new QVBoxLayout(GroupBox1);
    ZoneEdit = new QLineEdit(GroupBox1);
    ZoneEdit->setObjectName("ZoneEdit");
    AddZoneButton = speedButton("AddZoneButton", QStringLiteral("Add zone"), GroupBox1);
    AddMissingButton = speedButton("AddMissingButton", QStringLiteral("Add missing zones"), GroupBox1);
    g1->addWidget(ZoneEdit);
    g1->addWidget(AddZoneButton);
    g1->addWidget(AddMissingButton);
    GroupBox2 = new QGroupBox(QStringLiteral("WHOIS server"), this);
    GroupBox2->setObjectName("GroupBox2");
    auto* g2 = new QVBoxLayout(GroupBox2);
    HostEdit = new QLineEdit(GroupBox2);
    HostEdit->setObjectName("HostEdit");
    AddHostButton = speedButton("AddHostButton", QStringLiteral("Add host"), GroupBox2);
    BootstrapButton = speedButton("BootstrapButton", QStringLiteral("RDAP from bootstrap"), GroupBox2);
    HostEdit->setToolTip(QStringLiteral("A WHOIS server (host or host:port) or an RDAP base URL (https://...)"));
    AddHostButton->setToolTip(QStringLiteral("Add the host to the selected zone"));
    BootstrapButton->setToolTip(
        QStringLiteral("Put the RDAP servers the IANA bootstrap file names for the selected zone first in its hosts"));
    g2->addWidget(HostEdit);
    g2->addWidget(AddHostButton);
    g2->addWidget(BootstrapButton);
    GroupBox3 = new QGroupBox(QStringLiteral("Check hosts"), this);
    GroupBox3->setObjectName("GroupBox3");
    auto* g3 = new QVBoxLayout(GroupBox3);
    CheckButton = speedButton("CheckButton", QStringLiteral("Check all hosts"), GroupBox3);
    g3->addWidget(CheckButton);
    DelButton = speedButton("DelButton", QStringLiteral("Delete"), this);
    side->addWidget(GroupBox1);
    side->addWidget(GroupBox2);
    side->addWidget(GroupBox3);
    side->addWidget(DelButton);
    side->addStretch(1);

    return side;
}

void TZonesForm::buildIconSources() {
    // Icon sources: hidden images on the window, as the image list is filled from them on every show.
    ZoneImage = new QLabel(this);
    ZoneImage->setObjectName("ZoneImage");
    OnImage = new QLabel(this);
    OnImage->setObjectName("OnImage");
    OffImage = new QLabel(this);
    OffImage->setObjectName("OffImage");
    ZoneImage->setPixmap(QPixmap::fromImage(drawZoneIcon(QColor(128, 128, 128))));
    OnImage->setPixmap(QPixmap::fromImage(drawZoneIcon(QColor(0, 128, 0))));
    OffImage->setPixmap(QPixmap::fromImage(drawZoneIcon(QColor(255, 0, 0))));
    for (QLabel* l : {ZoneImage, OnImage, OffImage})
        l->hide();
}

// OK and Cancel.
QWidget* TZonesForm::buildButtonPanel() {
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setMinimumHeight(36);
    auto* panel = new QHBoxLayout(Panel1);
    panel->setContentsMargins(8, 6, 8, 6);
    OKButton = speedButton("OKButton", QStringLiteral("OK"), Panel1);
    CancelButton = speedButton("CancelButton", QStringLiteral("Cancel"), Panel1);
    OKButton->setMinimumWidth(75);
    CancelButton->setMinimumWidth(75);
    panel->addWidget(OKButton);
    panel->addWidget(CancelButton);
    panel->addStretch(1);
    return Panel1;
}

QLabel* TZonesForm::buildStatusBar() {
    CheckStatusBar = new QLabel(this);
    CheckStatusBar->setObjectName("CheckStatusBar");
    CheckStatusBar->setMinimumHeight(19);
    CheckStatusBar->setFrameShape(QFrame::StyledPanel);
    CheckStatusBar->setFrameShadow(QFrame::Sunken);
    CheckStatusBar->setIndent(3);
    return CheckStatusBar;
}

void TZonesForm::connectCommands() {
    connect(AddZoneButton, &QPushButton::clicked, this, &TZonesForm::AddZoneButtonClick);
    connect(AddMissingButton, &QPushButton::clicked, this, &TZonesForm::AddMissingButtonClick);
    connect(ZoneFilterEdit, &QLineEdit::textChanged, this, &TZonesForm::ZoneFilterEditChange);
    connect(AddHostButton, &QPushButton::clicked, this, &TZonesForm::AddHostButtonClick);
    connect(BootstrapButton, &QPushButton::clicked, this, &TZonesForm::BootstrapButtonClick);
    connect(DelButton, &QPushButton::clicked, this, &TZonesForm::DelButtonClick);
    connect(CheckButton, &QPushButton::clicked, this, &TZonesForm::CheckButtonClick);
    connect(OKButton, &QPushButton::clicked, this, &TZonesForm::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TZonesForm::CancelButtonClick);
    connect(ZoneTree, &QTreeWidget::itemDoubleClicked, this, [this] { ZoneTreeDblClick(); });
    connect(ZoneTree, &QTreeWidget::itemChanged, this, &TZonesForm::nodeChanged);
    // A host the check found not answering says why in the status line when the user selects it.
    connect(ZoneTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        if (!checking_ && node && node->parent() && imageOf(node) == TreeImage::Inactive && !node->text(1).isEmpty())
            CheckStatusBar->setText(node->text(0) + QStringLiteral(": ") + node->text(1));
    });
    applyCommandTips(this, {
                               {"AddZoneButton", "Add the zone typed above"},
                               {"AddMissingButton", "Add the shipped zones this list does not have; the zones "
                                                    "you have stay as they are"},
                               {"CheckButton", "Ask every host about the check domain and mark the ones that answer"},
                               {"DelButton", "Delete the selected zone or host", QKeySequence::Delete},
                               {"OKButton", "Save the zones and close"},
                               {"CancelButton", "Close without saving"},
                           });
}

void TZonesForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TZonesForm::reject() {
    // The window has no close box; Esc does nothing while a check runs, and is Cancel otherwise.
    if (!checking_)
        QDialog::reject();
}

TZonesForm::TreeImage TZonesForm::imageOf(const QTreeWidgetItem* item) {
    return static_cast<TreeImage>(item->data(0, ImageRole).toInt());
}

void TZonesForm::setImage(QTreeWidgetItem* item, TreeImage image) {
    const QSignalBlocker block(ZoneTree);
    item->setData(0, ImageRole, static_cast<int>(image));
    if (icons_.size() != TreeImageList.size()) {
        icons_.clear();
        for (const QImage& i : TreeImageList)
            icons_.emplace_back(QPixmap::fromImage(i));
    }
    if (const auto index = static_cast<size_t>(image); index < icons_.size())
        item->setIcon(0, icons_[index]);
    if (item->parent())
        showProtocol(item->parent());
}

// What a search asks the zone by: its active RDAP services first, then its active WHOIS servers.
void TZonesForm::showProtocol(QTreeWidgetItem* zone) {
    bool rdap = false, whois = false;
    for (int h = 0; h < zone->childCount(); ++h)
        if (imageOf(zone->child(h)) == TreeImage::Active)
            (isRdapHost(nodeBytes(zone->child(h))) ? rdap : whois) = true;
    const QString text = rdap && whois ? QStringLiteral("RDAP, then WHOIS")
                         : rdap        ? QStringLiteral("RDAP")
                         : whois       ? QStringLiteral("WHOIS")
                                       : QStringLiteral("no active host");
    if (zone->text(2) != text) {
        const QSignalBlocker block(ZoneTree);
        zone->setText(2, text);
    }
}

// A zone shows in Unicode; its bytes (the file name) stay the A-label.
QTreeWidgetItem* TZonesForm::addZoneNode(const QByteArray& zone) {
    const QSignalBlocker block(ZoneTree);
    const QString shown = zoneDisplayName(zone);
    auto* item = new QTreeWidgetItem(ZoneTree, QStringList(shown));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, TextRole, item->text(0));
    item->setData(0, BytesRole, zone);
    if (shown != QString::fromUtf8(zone))
        item->setToolTip(0, QString::fromUtf8(zone));
    setImage(item, TreeImage::Zone);
    return item;
}

QTreeWidgetItem* TZonesForm::addHostNode(QTreeWidgetItem* zone, const QByteArray& host, bool active) {
    const QSignalBlocker block(ZoneTree);
    auto* item = new QTreeWidgetItem(zone, QStringList(QString::fromUtf8(host)));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, TextRole, item->text(0));
    item->setData(0, BytesRole, host);
    setImage(item, active ? TreeImage::Active : TreeImage::Inactive);
    return item;
}

void TZonesForm::FormShow() {
    TreeImageList = {ZoneImage->pixmap().toImage(), OnImage->pixmap().toImage(), OffImage->pixmap().toImage()};
    icons_.clear();
    ZoneTree->setUpdatesEnabled(false);
    ZoneTree->clear();
    CheckStatusBar->clear();
    const QString dir = paths_.zonesDir;
    QByteArray carried; // one reading pass for the whole showing
    for (const ZoneFileEntry& z : ListZones(dir)) {
        QTreeWidgetItem* node = addZoneNode(z.zone);
        for (const ZoneHost& h : ReadZoneHosts(dir + QLatin1Char('/') + z.fileName, carried))
            addHostNode(node, h.host, h.active);
    }
    ZoneTree->collapseAll();
    ZoneFilterEditChange();
    ZoneTree->setUpdatesEnabled(true);
    // The zones in other scripts, drawn once out of sight after the window is: the filter that reveals them
    // then finds their fonts loaded.
    QStringList otherScripts;
    for (int z = 0; z < ZoneTree->topLevelItemCount(); ++z)
        if (!ZoneTree->topLevelItem(z)->toolTip(0).isEmpty())
            otherScripts << ZoneTree->topLevelItem(z)->text(0);
    if (!otherScripts.isEmpty())
        QTimer::singleShot(0, this, [this, otherScripts] { preloadGlyphs(ZoneTree->font(), otherScripts); });
}

void TZonesForm::ZoneFilterEditChange() {
    const ZoneFilter filter(ZoneFilterEdit->text());
    for (int z = 0; z < ZoneTree->topLevelItemCount(); ++z) {
        QTreeWidgetItem* zone = ZoneTree->topLevelItem(z);
        const bool shown = filter.isEmpty() || filter.matches(zoneFilterKey(nodeBytes(zone)));
        if (zone->isHidden() == shown)
            zone->setHidden(!shown);
    }
}

void TZonesForm::AddZoneButtonClick() {
    const QString typed = ZoneEdit->text();
    if (typed.isEmpty())
        return;
    QByteArray zone = typed.toUtf8();
    const bool ascii = std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const auto aLabel = zoneALabel(typed);
        if (!aLabel) {
            CheckStatusBar->setText(QStringLiteral("%1 cannot be a zone name").arg(typed));
            return;
        }
        zone = *aLabel;
    }
    addZoneNode(zone);
    ZoneEdit->clear();
}

void TZonesForm::sortZonesByName() {
    // The order the zones folder lists them in: by file name, letter case ignored.
    std::vector<std::pair<QTreeWidgetItem*, bool>> zones;
    while (ZoneTree->topLevelItemCount() > 0) {
        QTreeWidgetItem* z = ZoneTree->topLevelItem(0);
        zones.emplace_back(z, z->isExpanded());
        ZoneTree->takeTopLevelItem(0);
    }
    std::stable_sort(zones.begin(), zones.end(), [](const auto& a, const auto& b) {
        const QByteArray na = nodeBytes(a.first), nb = nodeBytes(b.first);
        const int c = na.compare(nb, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : na < nb;
    });
    for (auto& [z, expanded] : zones) {
        ZoneTree->addTopLevelItem(z);
        z->setExpanded(expanded);
    }
}

void TZonesForm::AddMissingButtonClick() {
    // A zone is missing when the list has no zone of that name and the zones folder no file of it: a zone
    // the user has, or deleted from the list just now, is never replaced by the shipped one.
    std::unordered_set<QByteArray> have;
    for (int z = 0; z < ZoneTree->topLevelItemCount(); ++z)
        have.insert(nodeBytes(ZoneTree->topLevelItem(z)).toLower());
    for (const ZoneFileEntry& z : ListZones(paths_.zonesDir))
        have.insert(z.zone.toLower());
    const std::vector<ZoneFileEntry> shipped = ListZones(paths_.shippedZonesDir);
    if (shipped.empty()) {
        CheckStatusBar->setText(QStringLiteral("No shipped zones in %1").arg(paths_.shippedZonesDir));
        return;
    }
    int added = 0;
    QByteArray carried;
    ZoneTree->setUpdatesEnabled(false);
    for (const ZoneFileEntry& z : shipped) {
        if (z.zone.isEmpty() || have.count(z.zone.toLower()))
            continue;
        QTreeWidgetItem* node = addZoneNode(z.zone);
        for (const ZoneHost& h : ReadZoneHosts(paths_.shippedZonesDir + QLatin1Char('/') + z.fileName, carried))
            addHostNode(node, h.host, h.active);
        ++added;
    }
    if (added > 0) {
        sortZonesByName();
        ZoneFilterEditChange();
    }
    ZoneTree->setUpdatesEnabled(true);
    CheckStatusBar->setText(added == 0 ? QStringLiteral("No shipped zone is missing")
                                       : QStringLiteral("%1 zone(s) added; OK saves them").arg(added));
}

void TZonesForm::AddHostButtonClick() {
    QTreeWidgetItem* selected = ZoneTree->currentItem();
    if (HostEdit->text().isEmpty() || !selected || !selected->isSelected())
        return;
    if (isRdapHost(HostEdit->text().toUtf8())) {
        const QUrl url(HostEdit->text(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.hasQuery()) {
            CheckStatusBar->setText(QStringLiteral("An RDAP host must be an https:// base URL"));
            return;
        }
    }
    QTreeWidgetItem* zone = selected->parent() ? selected->parent() : selected;
    addHostNode(zone, HostEdit->text().toUtf8(), true);
    HostEdit->clear();
}

void TZonesForm::BootstrapButtonClick() {
    QTreeWidgetItem* selected = ZoneTree->currentItem();
    if (!selected || !selected->isSelected())
        return;
    QTreeWidgetItem* zone = selected->parent() ? selected->parent() : selected;
    const QByteArray name = nodeBytes(zone);
    const auto bootstrap = loadRdapBootstrap(paths_.rdapDir, paths_.cacheDir);
    if (!bootstrap) {
        CheckStatusBar->setText(QStringLiteral("The RDAP bootstrap file cannot be read"));
        return;
    }
    const std::vector<QByteArray> bases = bootstrap->basesFor(name);
    if (bases.empty()) {
        CheckStatusBar->setText(
            QStringLiteral("No RDAP server is known for ") + QString::fromUtf8(name) +
            (name.contains('.') ? QStringLiteral(" (the bootstrap file names top-level zones only)") : QString()));
        return;
    }
    // In the bootstrap's order, ahead of the hosts the zone has; a base it has already stays where it is.
    int added = 0;
    for (const QByteArray& base : bases) {
        bool present = false;
        for (int h = 0; h < zone->childCount() && !present; ++h)
            present = nodeBytes(zone->child(h)) == base;
        if (present)
            continue;
        QTreeWidgetItem* node = addHostNode(zone, base, true);
        const QSignalBlocker block(ZoneTree);
        zone->removeChild(node);
        zone->insertChild(added++, node);
    }
    zone->setExpanded(true);
    CheckStatusBar->setText(QStringLiteral("%1: %2 RDAP host(s) added").arg(QString::fromUtf8(name)).arg(added));
}

void TZonesForm::DelButtonClick() {
    QTreeWidgetItem* selected = ZoneTree->currentItem();
    if (!selected || !selected->isSelected())
        return; // nothing to delete: the tree stays as it is and nothing is asked
    if (Dialogs::message(this, QStringLiteral("Are you want to delete this item?"), QStringLiteral("Warning"),
                         QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    QTreeWidgetItem* zone = selected->parent();
    delete selected;
    if (zone)
        showProtocol(zone);
}

void TZonesForm::ZoneTreeDblClick() {
    QTreeWidgetItem* selected = ZoneTree->currentItem();
    if (!selected || !selected->isSelected() || !selected->parent())
        return;
    setImage(selected, imageOf(selected) == TreeImage::Active ? TreeImage::Inactive : TreeImage::Active);
}

void TZonesForm::nodeChanged(QTreeWidgetItem* item, int column) {
    if (column != 0 || item->data(0, TextRole).toString() == item->text(0))
        return;
    const QSignalBlocker block(ZoneTree);
    QByteArray bytes = item->text(0).toUtf8();
    if (!item->parent()) {
        if (const auto aLabel = zoneALabel(item->text(0))) {
            bytes = *aLabel;
            item->setText(0, zoneDisplayName(bytes));
            item->setToolTip(0, QString::fromUtf8(bytes));
        } else {
            item->setToolTip(0, QString());
        }
    }
    item->setData(0, TextRole, item->text(0));
    item->setData(0, BytesRole, bytes);
    sortSiblings(item);
}

void TZonesForm::sortSiblings(QTreeWidgetItem* item) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    auto less = [&](QTreeWidgetItem* a, QTreeWidgetItem* b) { return collator.compare(a->text(0), b->text(0)) < 0; };
    QTreeWidgetItem* current = ZoneTree->currentItem();
    if (QTreeWidgetItem* parent = item->parent()) {
        QList<QTreeWidgetItem*> children = parent->takeChildren();
        std::stable_sort(children.begin(), children.end(), less);
        parent->addChildren(children);
    } else {
        std::vector<std::pair<QTreeWidgetItem*, bool>> zones;
        while (ZoneTree->topLevelItemCount() > 0) {
            QTreeWidgetItem* z = ZoneTree->topLevelItem(0);
            zones.emplace_back(z, z->isExpanded());
            ZoneTree->takeTopLevelItem(0);
        }
        std::stable_sort(zones.begin(), zones.end(),
                         [&](const auto& a, const auto& b) { return less(a.first, b.first); });
        for (auto& [z, expanded] : zones) {
            ZoneTree->addTopLevelItem(z);
            z->setExpanded(expanded);
        }
    }
    if (current)
        ZoneTree->setCurrentItem(current);
}

// The hosts of the tree for a check: distinct host texts in tree order, compared exactly, with the nodes that
// show each, and one queue of them per server.
TZonesForm::HostsToCheck TZonesForm::hostsToCheck() const {
    HostsToCheck c;
    for (int z = 0; z < ZoneTree->topLevelItemCount(); ++z) {
        QTreeWidgetItem* zone = ZoneTree->topLevelItem(z);
        for (int h = 0; h < zone->childCount(); ++h) {
            QTreeWidgetItem* node = zone->child(h);
            auto& shownBy = c.nodes[node->text(0)];
            if (shownBy.empty()) {
                c.hosts.push_back(node->text(0));
                c.hostBytes.push_back(nodeBytes(node));
                c.zoneOf.push_back(nodeBytes(zone));
            }
            shownBy.push_back(node);
        }
    }
    // One queue per server, in tree order: a registry serving hundreds of zones is asked about them one at a
    // time, while different servers are asked side by side.
    std::unordered_map<QByteArray, size_t> serverIndex;
    for (size_t i = 0; i < c.hosts.size(); ++i) {
        const auto [it, added] = serverIndex.try_emplace(serverOf(c.hostBytes[i]), c.servers.size());
        if (added)
            c.servers.emplace_back();
        c.servers[it->second].push_back(i);
    }
    return c;
}

void TZonesForm::showZoneDns(size_t z, const QByteArray& zone, const QString& said) {
    QTreeWidgetItem* node = ZoneTree->topLevelItem(static_cast<int>(z));
    if (node && nodeBytes(node) == zone) {
        node->setText(1, said);
        node->setToolTip(0, said);
        node->setToolTip(1, said);
    }
}

void TZonesForm::showHostCheck(const std::vector<QTreeWidgetItem*>& nodes, const Probe& probed, const QString& tested) {
    // A host that turns inactive says why beside it, in its tooltip, and in the status line when selected.
    const QString said = probed.ok ? tested
                                   : QStringLiteral("not answering: %1")
                                         .arg(probed.failure.isEmpty() ? QStringLiteral("no reply") : probed.failure);
    for (QTreeWidgetItem* node : nodes) {
        setImage(node, probed.ok ? TreeImage::Active : TreeImage::Inactive);
        node->setText(1, said);
        node->setToolTip(0, said);
        node->setToolTip(1, said);
    }
}

void TZonesForm::CheckButtonClick() {
    if (checking_)
        return;
    auto c = std::make_shared<const HostsToCheck>(hostsToCheck());
    const QByteArray domain = checkDomain(paths_.configFile);
    checking_ = true;
    // The profiles and the self-test cache, read once for this check.
    checks_ = std::make_shared<ZoneServerChecks>(paths_.serversFile, services_->files().selfTestCache,
                                                 dnsPreCheckOn(paths_.configFile) ? services_->dns() : nullptr,
                                                 dnsServers(paths_.configFile));
    std::vector<QByteArray> zoneNames;
    for (int z = 0; dnsCheck && z < ZoneTree->topLevelItemCount(); ++z)
        zoneNames.push_back(nodeBytes(ZoneTree->topLevelItem(z)));
    // The tree's nodes stay as they are while the check runs: the window takes no input until it ends.
    checkJob_->start(
        [this, c, domain, zoneNames](std::stop_token stop, const BackgroundJob::Post& post) {
            std::atomic<size_t> nextServer{0}, nextZone{0};
            auto work = [&] {
                // Each zone's DNS step first: a few quick questions to its name servers.
                for (size_t z; (z = nextZone.fetch_add(1)) < zoneNames.size();)
                    post([this, z, zone = zoneNames[z], said = QString::fromUtf8(dnsCheck(zoneNames[z]))] {
                        showZoneDns(z, zone, said);
                    });
                for (size_t s; (s = nextServer.fetch_add(1)) < c->servers.size();)
                    for (const size_t i : c->servers[s]) {
                        BackgroundJob::postAndWait(
                            post,
                            [this, host = c->hosts[i]] {
                                CheckStatusBar->setText(QStringLiteral("Checking: ") + host);
                            },
                            stop);
                        const Probe probed = probe(c->hostBytes[i], domain);
                        const QString tested = probed.ok && selfTest
                                                   ? QString::fromUtf8(selfTest(c->hostBytes[i], c->zoneOf[i]))
                                                   : QString();
                        post([this, c, i, probed, tested] { showHostCheck(c->nodes.at(c->hosts[i]), probed, tested); });
                    }
            };
            std::vector<std::jthread> pool;
            const size_t workers = std::min<size_t>(CheckWorkers, std::max(c->servers.size(), zoneNames.size()));
            for (size_t w = 0; w < workers; ++w)
                pool.emplace_back(work);
            return true;
        },
        [this](bool) {
            checking_ = false;
            CheckStatusBar->setText(QStringLiteral("All done"));
        });
    checkJob_->waitWhileRepainting();
}

std::vector<ZoneToWrite> TZonesForm::zonesInTree() const {
    std::vector<ZoneToWrite> zones;
    for (int z = 0; z < ZoneTree->topLevelItemCount(); ++z) {
        QTreeWidgetItem* zone = ZoneTree->topLevelItem(z);
        ZoneToWrite entry{nodeBytes(zone), {}};
        for (int h = 0; h < zone->childCount(); ++h)
            entry.hosts.push_back({nodeBytes(zone->child(h)), imageOf(zone->child(h)) == TreeImage::Active});
        zones.push_back(std::move(entry));
    }
    return zones;
}

void TZonesForm::OKButtonClick() {
    if (checking_)
        return;
    try {
        WriteZoneFiles(paths_.zonesDir, zonesInTree());
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
        return;
    }
    accept();
}

void TZonesForm::CancelButtonClick() {
    if (!checking_)
        QDialog::reject();
}
