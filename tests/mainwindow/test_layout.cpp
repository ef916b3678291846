#include "core/lists/notcheckedmodel.h"
#include "core/lists/resultmodel.h"
#include "gui/app/resultpanel.h"
#include "gui/widgets/resultview.h"
#include "gui/zones/zones.h"
#include "support/formsfixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <cmath>
#include <unistd.h>

namespace {

double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a row's text with its background as painted: the background is the colour most of the
// row's pixels have, the text the pixel that differs from it most.
double paintedContrast(QTreeView* view, int row) {
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    const QImage image = view->viewport()->grab(rect).toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) {
            most = n;
            background = colour;
        }
    double best = 1;
    for (const auto& [colour, n] : counts)
        best = std::max(best, contrast(colour, background));
    return best;
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 45));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::Midlight, QColor(70, 70, 70));
    return p;
}

// Widgets of a window that overlap a sibling: every visible child compared with the others of its parent.
QStringList overlaps(QWidget* window) {
    QStringList found;
    QList<QWidget*> parents = window->findChildren<QWidget*>();
    parents << window;
    for (QWidget* parent : parents) {
        QList<QWidget*> children;
        for (QObject* o : parent->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible() && !w->isWindow())
                children << w;
        for (int i = 0; i < children.size(); ++i)
            for (int j = i + 1; j < children.size(); ++j)
                if (children[i]->geometry().intersects(children[j]->geometry()))
                    found << children[i]->objectName() + QStringLiteral("/") + children[j]->objectName() +
                                 QStringLiteral(" in ") + parent->objectName();
    }
    return found;
}

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    // The window opens at its designed size, can be made larger (the lists take the room, the settings
    // column keeps its width) and maximised, and comes back at the size the user left it.
    void theWindowGrowsAndRemembersItsSize() {
        FormsFixture f;
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        QCOMPARE(MainForm->width(), 900);
        QVERIFY(MainForm->windowFlags() & Qt::WindowMaximizeButtonHint);
        auto* found = ctl<QTreeView>(MainForm, "ResultList");
        auto* zones = ctl<QListWidget>(MainForm, "ZonesListBox");
        auto* settings = ctl<QWidget>(MainForm, "Panel1");
        const int foundRows = found->viewport()->height(), zoneRows = zones->viewport()->height();
        const int foundWidth = found->viewport()->width();
        const int settingsWidth = settings->width();
        MainForm->resize(1800, 1000);
        QTRY_COMPARE(MainForm->width(), 1800);
        QTRY_VERIFY(found->viewport()->height() > foundRows + 150);
        QVERIFY(zones->viewport()->height() > zoneRows + 150);
        QVERIFY(found->viewport()->width() > foundWidth + 300);
        QCOMPARE(settings->width(), settingsWidth);

        MainForm->resize(1400, 900);
        QTRY_COMPARE(MainForm->size(), QSize(1400, 900));
        MainForm->close();
        f.destroy();
        f.create();
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        QCOMPARE(MainForm->size(), QSize(1400, 900));
    }

    // Every text of the status bar and the counts shows whole at the opening size, at their longest, and
    // still when the window is made as narrow as it goes.
    void everyStatusTextShowsWhole() {
        FormsFixture f;
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        auto* status = ctl<QLabel>(MainForm, "MainStatusText");
        auto* progress = ctl<QLabel>(MainForm, "ProgressText");
        auto* counts = ctl<QLabel>(MainForm, "CountsText");
        status->setText(QStringLiteral("Processing WHOIS queryes... Passed 1999999 from 2000000 words"));
        progress->setText(QStringLiteral("1999999/2000000 \u00b7 1234.5/s \u00b7 ETA 123:59:59"));
        counts->setText(QStringLiteral("free 1999999 \u00b7 expiring 1999999 \u00b7 dropping 1999999 \u00b7 registered "
                                       "1999999 \u00b7 not checked 1999999 \u00b7 expiry not published 1999999 \u00b7 "
                                       "registered by DNS 1999999 \u00b7 from the store 1999999 \u00b7 from zone "
                                       "files 1999999"));
        const auto whole = [&] {
            QStringList cut;
            for (QLabel* label : {status, progress})
                if (label->width() < label->fontMetrics().horizontalAdvance(label->text()))
                    cut << label->objectName();
            if (counts->height() < counts->heightForWidth(counts->width()) ||
                !MainForm->rect().contains(counts->mapTo(MainForm, counts->rect().bottomRight())))
                cut << counts->objectName();
            return cut.join(QStringLiteral(", "));
        };
        QTRY_COMPARE(whole(), QString());
        QTRY_COMPARE(MainForm->width(), 900);
        MainForm->resize(MainForm->minimumSizeHint().width(), MainForm->height());
        QTRY_COMPARE(whole(), QString());
    }

    // A selected row's text stays readable in every list, under a light and a dark palette; nothing of
    // the windows paints a colour of its own over the palette's.
    void selectedRowsAreReadableUnderLightAndDarkPalettes() {
        const QPalette light = QApplication::palette();
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? darkPalette() : light);
            FormsFixture f;
            MainForm->show();
            QVERIFY(QTest::qWaitForWindowExposed(MainForm));
            MainForm->results()->append(ResultRow{"readable.com", "Free", "", "com"});
            MainForm->chosen()->append(ResultRow{"chosen.com", "Free", "", "com"});
            MainForm->notChecked()->append(
                {NotCheckedModel::Row{"unreached.com", "com", "time-out", "", "unreached", ""}});
            ctl<QTabWidget>(MainForm, "ResultTabs")->setCurrentIndex(0);
            for (const char* name : {"ResultList", "ChoosedList", "NotCheckedList"}) {
                auto* view = ctl<QTreeView>(MainForm, name);
                if (!view->isVisible())
                    ctl<QTabWidget>(MainForm, "ResultTabs")->setCurrentIndex(1);
                QTRY_VERIFY(view->isVisible() && view->model()->rowCount() > 0);
                view->setFocus();
                view->selectionModel()->select(view->model()->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                const double selected = paintedContrast(view, 0);
                QVERIFY2(selected >= 3, qPrintable(QStringLiteral("%1 %2: %3").arg(name).arg(dark).arg(selected)));
                view->clearSelection();
                const double plain = paintedContrast(view, 0);
                QVERIFY2(plain >= 3, qPrintable(QStringLiteral("%1 %2 unselected: %3").arg(name).arg(dark).arg(plain)));
            }
            // The zones window's tree takes the palette's base colour, not one of its own.
            auto* tree = ctl<QTreeWidget>(ZonesForm, "ZoneTree");
            QCOMPARE(tree->styleSheet(), QString());
            // The skipped-words warning and the Choose arrow read on either palette.
            auto* skipped = ctl<QLabel>(MainForm, "SkippedText");
            QVERIFY2(contrast(skipped->palette().color(QPalette::WindowText).rgb(),
                              skipped->palette().color(QPalette::Window).rgb()) >= 3,
                     dark ? "dark" : "light");
            auto* choose = ctl<QAbstractButton>(MainForm, "ChooseButton");
            const QImage arrow = choose->icon().pixmap(16, 16).toImage();
            double arrowContrast = 1;
            for (int y = 0; y < arrow.height(); ++y)
                for (int x = 0; x < arrow.width(); ++x)
                    if (qAlpha(arrow.pixel(x, y)) == 255)
                        arrowContrast =
                            std::max(arrowContrast,
                                     contrast(arrow.pixel(x, y), choose->palette().color(QPalette::Button).rgb()));
            QVERIFY2(arrowContrast >= 3, qPrintable(QStringLiteral("arrow %1: %2").arg(dark).arg(arrowContrast)));
        }
        QApplication::setPalette(light);
    }

    // The found records sift by the filter above them; every list sorts by any column; Ctrl+C and the
    // context menu copy the selected names, and as CSV; Choose moves only what the filter shows.
    void listsFilterSortAndCopy() {
        FormsFixture f;
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        for (const char* name : {"zeta.com", "alpha7.net", "be-ta.com", "gamma.net", "delta.com"})
            MainForm->results()->append(
                ResultRow{name, "Free", "", QByteArray(name).mid(QByteArray(name).indexOf('.') + 1)});
        auto* found = ctl<QTreeView>(MainForm, "ResultList");
        const auto shown = [](QTreeView* view) {
            QStringList names;
            for (int r = 0; r < view->model()->rowCount(); ++r)
                names << view->model()->index(r, 0).data().toString();
            return names.join(QLatin1Char(' '));
        };
        // "/" takes the focus to the filter from anywhere in the window.
        found->setFocus();
        QTest::keyClick(found, Qt::Key_Slash);
        auto* filter = ctl<QLineEdit>(MainForm, "FoundFilterEdit");
        QTRY_VERIFY(filter->hasFocus());
        QTest::keyClicks(filter, "ta");
        QCOMPARE(shown(found), QStringLiteral("zeta.com be-ta.com delta.com"));
        ctl<QCheckBox>(MainForm, "FoundNoHyphens")->setChecked(true);
        QCOMPARE(shown(found), QStringLiteral("zeta.com delta.com"));
        filter->clear();
        ctl<QCheckBox>(MainForm, "FoundNoHyphens")->setChecked(false);
        ctl<QCheckBox>(MainForm, "FoundNoDigits")->setChecked(true);
        auto* zone = ctl<QComboBox>(MainForm, "FoundZoneFilter");
        zone->setCurrentIndex(zone->findData(QByteArray("net")));
        QCOMPARE(shown(found), QStringLiteral("gamma.net"));
        zone->setCurrentIndex(0);
        ctl<QCheckBox>(MainForm, "FoundNoDigits")->setChecked(false);
        ctl<QSpinBox>(MainForm, "FoundMaxLength")->setValue(4);
        QCOMPARE(shown(found), QStringLiteral("zeta.com"));
        ctl<QSpinBox>(MainForm, "FoundMaxLength")->setValue(0);

        // Sorting by a column's title, the filter applied over the sorted rows.
        found->header()->setSortIndicator(0, Qt::AscendingOrder);
        QCOMPARE(shown(found), QStringLiteral("alpha7.net be-ta.com delta.com gamma.net zeta.com"));
        QTest::keyClicks(filter, "ta");
        QCOMPARE(shown(found), QStringLiteral("be-ta.com delta.com zeta.com"));

        // Select All and Choose take only the rows shown; the rest stay in Found.
        click(MainForm, "SelectAllFRButton");
        click(MainForm, "ChooseButton");
        auto* chosen = ctl<QTreeView>(MainForm, "ChoosedList");
        QCOMPARE(shown(chosen), QStringLiteral("be-ta.com delta.com zeta.com"));
        filter->clear();
        QCOMPARE(shown(found), QStringLiteral("alpha7.net gamma.net"));
        chosen->header()->setSortIndicator(0, Qt::DescendingOrder);
        QCOMPARE(shown(chosen), QStringLiteral("zeta.com delta.com be-ta.com"));

        // Copy: the selected names one a line in the list's order, and as CSV with the export's header.
        chosen->setFocus();
        chosen->selectionModel()->select(chosen->model()->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        chosen->selectionModel()->select(chosen->model()->index(2, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(chosen, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("zeta.com\nbe-ta.com\n"));
        chosen->findChild<QAction*>(QStringLiteral("CopyCsvAction"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Domain,Status,ExpDate,Zone\r\nzeta.com,Free,,com\r\nbe-ta.com,Free,,com\r\n"));

        // The names that could not be checked sort and copy too.
        MainForm->notChecked()->append(
            {{"b.com", "com", "time-out", "s", "b", ""}, {"a.com", "com", "refused", "s", "a", ""}});
        auto* unchecked = ctl<QTreeView>(MainForm, "NotCheckedList");
        unchecked->header()->setSortIndicator(2, Qt::AscendingOrder);
        QCOMPARE(shown(unchecked), QStringLiteral("a.com b.com"));
        unchecked->selectAll();
        unchecked->findChild<QAction*>(QStringLiteral("CopyCsvAction"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Domain,Zone,Reason,Server\r\na.com,com,refused,s\r\nb.com,com,time-out,s\r\n"));
    }

    // A long name shows whole in either list however rows move between them: every row is measured, not one
    // sample of them.
    void longNamesStayWholeAfterChoose() {
        FormsFixture f;
        MainForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        auto* found = ctl<QTreeView>(MainForm, "ResultList");
        auto* chosen = ctl<QTreeView>(MainForm, "ChoosedList");
        const auto whole = [](QTreeView* view) {
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                const QModelIndex i = view->model()->index(row, 0);
                if (view->columnWidth(0) < view->sizeHintForIndex(i).width())
                    return false;
            }
            return true;
        };
        for (const char* name : {"a.com", "interstellarvoyages00001.com", "b.com", "xn--bcher-kva.com"})
            MainForm->results()->append(ResultRow{name, "Free", "", "com"});
        QTRY_VERIFY(whole(found));
        for (int round = 0; round < 3; ++round) {
            found->selectionModel()->select(found->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            click(MainForm, "ChooseButton");
            QTRY_VERIFY(whole(found));
            QTRY_VERIFY(whole(chosen));
        }
        chosen->selectAll();
        QTest::mouseClick(ctl<QAbstractButton>(MainForm, "ChooseButton"), Qt::LeftButton); // found only: no-op
        for (int i = 0; i < chosen->model()->rowCount(); ++i)
            chosen->selectionModel()->select(chosen->model()->index(i, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        MainForm->findChild<ResultPanel*>()->ResultListDragDrop(); // dragged back
        QTRY_COMPARE(found->model()->rowCount(), 4);
        QTRY_VERIFY(whole(found));
    }

    // The zones window's controls never overlap, at the default font and a larger one, and it may grow.
    void zonesWindowControlsNeverOverlap() {
        const QFont original = QApplication::font();
        for (const int points : {9, 14}) {
            QFont font = original;
            font.setPointSize(points);
            QApplication::setFont(font);
            FormsFixture f;
            ZonesForm->show();
            QVERIFY(QTest::qWaitForWindowExposed(ZonesForm));
            QTRY_COMPARE(overlaps(ZonesForm).join(QStringLiteral("; ")), QString());
            QVERIFY(ZonesForm->maximumWidth() > ZonesForm->width());
            ZonesForm->hide();
        }
        QApplication::setFont(original);
    }
};

// On a screen of today's size (the offscreen platform's own is 800 x 600, smaller than the window).
int main(int argc, char** argv) {
    const QString config = QDir::temp().filePath(QStringLiteral("taliscope-layout-screen-%1.json").arg(getpid()));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    QFile::remove(config);
    LayoutTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_layout.moc"
