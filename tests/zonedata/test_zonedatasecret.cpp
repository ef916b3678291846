// The zone data window's zone transfer asks for its TSIG key as a secret: typed unseen, never on the screen.
#include "gui/widgets/dialogs.h"
#include "gui/zonedata/zonedataform.h"
#include "support/formsfixture.h"

#include <QTest>

class ZoneDataSecretTest : public QObject {
    Q_OBJECT
private slots:
    void theTsigKeyIsAskedAsASecret() {
        FormsFixture f;
        TZoneDataForm* form = MainForm->zoneDataForm();
        Dialogs::presetText(QStringLiteral("xfrtest"));
        Dialogs::presetText(QStringLiteral("127.0.0.1:1"));
        Dialogs::presetText(std::nullopt); // the key's box cancelled: nothing runs
        click(form, "TransferButton");
        const std::vector<Dialogs::Shown>& shown = Dialogs::shown();
        QCOMPARE(shown.size(), size_t(3));
        QCOMPARE(shown[0].kind, QStringLiteral("text")); // the zone and the server are no secrets
        QCOMPARE(shown[1].kind, QStringLiteral("text"));
        QCOMPARE(shown[2].kind, QStringLiteral("secret"));
        QVERIFY(shown[2].text.contains(QLatin1String("TSIG key")));
        QVERIFY(!form->busy());
    }
};

QTEST_MAIN(ZoneDataSecretTest)
#include "test_zonedatasecret.moc"
