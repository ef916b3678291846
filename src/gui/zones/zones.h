#pragma once

#include "core/settings/paths.h"
#include "core/zones/zonefiles.h"

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class BackgroundJob;
class SearchServices;
class ZoneServerChecks;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Draws one of the tree's icons: an 8 x 8 square with its corner pixels cut off and a black outline,
// centred in a transparent 16 x 16 cell.
QImage drawZoneIcon(const QColor& fill);

// The zones window: every zone with its hosts (WHOIS servers and RDAP base URLs) as a tree, edited and
// written back on OK.
class TZonesForm : public QDialog {
    Q_OBJECT
public:
    TZonesForm(const AppPaths& paths, std::shared_ptr<SearchServices> services, QWidget* parent = nullptr);
    ~TZonesForm() override;

    // The pictures of the tree marks, in TreeImage order.
    const std::vector<QImage>& treeImages() const { return TreeImageList; }

    // The tree as the save writes it.
    std::vector<ZoneToWrite> zonesInTree() const;
    // The mark of a tree node: a zone, a host in use, a host not in use.
    enum class TreeImage { Zone, Active, Inactive };
    static TreeImage imageOf(const QTreeWidgetItem* item);

    // The probe of one host (replaceable in tests): whether the exchange succeeded, and why not when not.
    struct Probe {
        Probe(bool answered, QString why = {}) : ok(answered), failure(std::move(why)) {}
        bool ok;
        QString failure;
    };
    std::function<Probe(const QByteArray& host, const QByteArray& domain)> probe;
    // The self-test of a host that answered the probe, made for the first zone that lists it; what it
    // found is shown beside the host. Replaceable in tests; none: no self-test.
    std::function<QByteArray(const QByteArray& host, const QByteArray& zone)> selfTest;
    // Whether a run's DNS step can tell for a zone, shown beside the zone ("DNS pre-check off: a random name
    // answers (wildcard zone)"). Replaceable in tests; none, or an empty text: nothing shown.
    std::function<QByteArray(const QByteArray& zone)> dnsCheck;

public slots:
    void FormShow();
    void AddZoneButtonClick();
    void AddMissingButtonClick();
    void ZoneFilterEditChange();
    void AddHostButtonClick();
    void BootstrapButtonClick();
    void DelButtonClick();
    void ZoneTreeDblClick();
    void CheckButtonClick();
    void OKButtonClick();
    void CancelButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    QLayout* buildTree();
    QLayout* buildCommands();
    void buildIconSources();
    QWidget* buildButtonPanel();
    QLabel* buildStatusBar();
    void connectCommands();

    // The controls, found by their objectName by people and tools that drive the window.
    QLineEdit* ZoneFilterEdit;
    QTreeWidget* ZoneTree;
    QGroupBox* GroupBox1;
    QLineEdit* ZoneEdit;
    QPushButton* AddZoneButton;
    QPushButton* AddMissingButton;
    QGroupBox* GroupBox2;
    QLineEdit* HostEdit;
    QPushButton* AddHostButton;
    QPushButton* BootstrapButton;
    QGroupBox* GroupBox3;
    QPushButton* CheckButton;
    QPushButton* DelButton;
    QWidget* Panel1;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QLabel* CheckStatusBar;
    QLabel* ZoneImage;
    QLabel* OnImage;
    QLabel* OffImage;
    std::vector<QImage> TreeImageList;

    QTreeWidgetItem* addZoneNode(const QByteArray& zone);
    QTreeWidgetItem* addHostNode(QTreeWidgetItem* zone, const QByteArray& host, bool active);
    void setImage(QTreeWidgetItem* item, TreeImage image);
    void showProtocol(QTreeWidgetItem* zone);
    void nodeChanged(QTreeWidgetItem* item, int column);
    void sortSiblings(QTreeWidgetItem* item);
    void sortZonesByName();
    const AppPaths paths_;
    std::vector<QIcon> icons_; // TreeImageList as icons, made once a showing
    bool checking_ = false;
    const std::shared_ptr<SearchServices> services_;
    // Each check of the hosts reads servers.ini and the self-test cache once (see selfTest).
    std::shared_ptr<ZoneServerChecks> checks_;
    struct HostsToCheck {
        std::vector<QString> hosts;
        std::vector<QByteArray> hostBytes;
        std::vector<QByteArray> zoneOf; // the first zone that lists each host, for its self-test
        std::unordered_map<QString, std::vector<QTreeWidgetItem*>> nodes;
        std::vector<std::vector<size_t>> servers; // indexes of `hosts`, one queue per server
    };
    HostsToCheck hostsToCheck() const;
    void showZoneDns(size_t z, const QByteArray& zone, const QString& said);
    void showHostCheck(const std::vector<QTreeWidgetItem*>& nodes, const Probe& probed, const QString& tested);
    std::unique_ptr<BackgroundJob> checkJob_;
};
