#include "form_rig.h"
#include "select_list.h"
#include "serial/comm_port.h"

#include <QLabel>
#include <QTest>

class TestPortSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choosingAPortOpensAndStoresIt();
    void choosingAnotherClosesTheFirst();
    void choosingTheSameAgainReopens();
    void portThatWillNotOpen_data();
    void portThatWillNotOpen();
    void failedStoreWriteKeepsThePortOpen();
    void arrowKeysRunTheHandlerForEachEntry();
    void enablingByRate_data();
    void enablingByRate();
    void choicesAreStoredAsIndexes();
    void failedWriteOfAChoiceIsReported();
};

void TestPortSelection::choosingAPortOpensAndStoresIt()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    QVERIFY(rig.form->MSComm1.isOpen());
    QCOMPARE(rig.form->MSComm1.devicePath(), rig.com1.path());
    QCOMPARE(rig.form->CommNum, qint16(1));
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("1"));
    QVERIFY(rig.alerts.boxes.isEmpty());
}

void TestPortSelection::choosingAnotherClosesTheFirst()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->CommSel->setCurrentIndex(2);
    QCOMPARE(rig.form->MSComm1.devicePath(), rig.com3.path());
    // COM1 is free again: another program may take it.
    CommPort other([&rig](int) { return rig.com1.path(); });
    QVERIFY(!other.open());
    rig.form->Command1_Click();
    QCOMPARE(rig.com3.read(500, 1).size(), 1);
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("3"));
}

void TestPortSelection::choosingTheSameAgainReopens()
{
    FormRig rig;
    rig.form->CommSel->setCurrentIndex(0);
    QTest::qWait(1); // the program's own selection is over
    // The operator picks the entry that is already chosen: QComboBox says activated only.
    Q_EMIT rig.form->CommSel->activated(0);
    QVERIFY(rig.form->MSComm1.isOpen());
    QVERIFY(rig.alerts.boxes.isEmpty());
    // One pick of a new entry says both; the handler runs once.
    rig.sandbox.set(QStringLiteral("Rezadavo"), QStringLiteral("x"));
    rig.form->CommSel->setCurrentIndex(2);
    Q_EMIT rig.form->CommSel->activated(2);
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("3"));
    QVERIFY(rig.alerts.boxes.isEmpty());
}

void TestPortSelection::portThatWillNotOpen_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<QString>("boxText");
    QTest::newRow("missing device") << 1 << false << "COM2 will not open: there is no device";
    QTest::newRow("missing device, COM1 open before")
        << 1 << true << "COM2 will not open: there is no device";
    QTest::newRow("busy device") << 2 << false << "is in use by another program";
    QTest::newRow("busy device, COM1 open before") << 2 << true << "is in use by another program";
    QTest::newRow("8012 gets the fixed text")
        << 3 << false << "The Port will not open. Try rebooting the computer.";
}

void TestPortSelection::portThatWillNotOpen()
{
    QFETCH(int, index);
    QFETCH(bool, openBefore);
    QFETCH(QString, boxText);
    FormRig rig;
    CommPort holder([&rig](int) { return rig.com3.path(); });
    QVERIFY(!holder.open());
    if (openBefore)
        rig.form->CommSel->setCurrentIndex(0);

    rig.form->CommSel->setCurrentIndex(index);
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QVERIFY2(rig.alerts.boxes[0].startsWith(boxText) || rig.alerts.boxes[0].contains(boxText),
             qPrintable(rig.alerts.boxes[0]));
    QVERIFY(!rig.form->MSComm1.isOpen());
    QCOMPARE(rig.form->CommSel->currentIndex(), index);
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QString::number(index + 1));
    // Every send fails quietly until a port opens.
    rig.form->Command1_Click();
    QCOMPARE(rig.alerts.boxes.size(), 1);
}

void TestPortSelection::failedStoreWriteKeepsThePortOpen()
{
    FormRig rig;
    rig.sandbox.blockWrites();
    rig.form->CommSel->setCurrentIndex(0);
    rig.sandbox.allowWrites();
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QVERIFY2(rig.alerts.boxes[0].contains(QLatin1String("Rezadavo")),
             qPrintable(rig.alerts.boxes[0]));
    QVERIFY(rig.form->MSComm1.isOpen());
}

void TestPortSelection::arrowKeysRunTheHandlerForEachEntry()
{
    FormRig rig;
    rig.form->show();
    rig.form->CommSel->setCurrentIndex(0);
    rig.form->CommSel->setFocus();
    QTest::keyClick(rig.form->CommSel, Qt::Key_Down); // COM2: no device, one box
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QTest::keyClick(rig.form->CommSel, Qt::Key_Down); // COM3 opens
    QCOMPARE(rig.alerts.boxes.size(), 1);
    QVERIFY(rig.form->MSComm1.isOpen());
    QCOMPARE(rig.form->MSComm1.devicePath(), rig.com3.path());
    QCOMPARE(rig.sandbox.value(QStringLiteral("Rezadavo")), QStringLiteral("3"));
}

void TestPortSelection::enablingByRate_data()
{
    QTest::addColumn<QList<int>>("rates");   // chosen in turn
    QTest::addColumn<QList<bool>>("states"); // HourSet, MinuteSet, At:, Hour, Minute
    QTest::newRow("Second") << QList<int>{0} << QList<bool>{false, false, false, false, false};
    QTest::newRow("Minute") << QList<int>{1} << QList<bool>{false, false, false, false, false};
    QTest::newRow("Hour") << QList<int>{2} << QList<bool>{false, true, true, false, true};
    QTest::newRow("Day") << QList<int>{3} << QList<bool>{true, true, true, true, true};
    QTest::newRow("Hour after Day")
        << QList<int>{3, 2} << QList<bool>{false, true, true, false, true};
    QTest::newRow("Day after Second")
        << QList<int>{0, 3} << QList<bool>{true, true, true, true, true};
    QTest::newRow("no selection after Second leaves all as they are")
        << QList<int>{0, -1} << QList<bool>{false, false, false, false, false};
    QTest::newRow("no selection at all")
        << QList<int>{} << QList<bool>{true, true, true, true, true};
}

void TestPortSelection::enablingByRate()
{
    QFETCH(QList<int>, rates);
    QFETCH(QList<bool>, states);
    FormRig rig;
    Form1 &form = *rig.form;
    form.HourSet->setCurrentIndex(7);
    form.MinuteSet->setCurrentIndex(30);
    for (const int rate : rates)
        form.UpdateRate->setCurrentIndex(rate);
    const QList<bool> got{form.HourSet->isEnabled(), form.MinuteSet->isEnabled(),
                          form.Label3->isEnabled(), form.Label4->isEnabled(),
                          form.Label5->isEnabled()};
    QCOMPARE(got, states);
    // Selections stay as they were, enabled or not.
    QCOMPARE(form.HourSet->currentIndex(), 7);
    QCOMPARE(form.MinuteSet->currentIndex(), 30);
}

void TestPortSelection::choicesAreStoredAsIndexes()
{
    FormRig rig;
    rig.form->UpdateRate->setCurrentIndex(3);
    rig.form->HourSet->setCurrentIndex(7);
    rig.form->MinuteSet->setCurrentIndex(5);
    QCOMPARE(rig.sandbox.value(QStringLiteral("DurizIdezav")), QStringLiteral("3"));
    QCOMPARE(rig.sandbox.value(QStringLiteral("HourVal")), QStringLiteral("7")); // shown "07"
    QCOMPARE(rig.sandbox.value(QStringLiteral("MinuteVal")), QStringLiteral("5"));
    // Disabled lists can still be set by the program, and what is set is stored.
    rig.form->UpdateRate->setCurrentIndex(0);
    rig.form->HourSet->setCurrentIndex(23);
    QCOMPARE(rig.sandbox.value(QStringLiteral("HourVal")), QStringLiteral("23"));
    QVERIFY(rig.alerts.boxes.isEmpty());
}

void TestPortSelection::failedWriteOfAChoiceIsReported()
{
    FormRig rig;
    rig.sandbox.blockWrites();
    rig.form->UpdateRate->setCurrentIndex(2);
    rig.form->MinuteSet->setCurrentIndex(15);
    rig.sandbox.allowWrites();
    QCOMPARE(rig.alerts.boxes.size(), 2);
    QVERIFY(rig.alerts.boxes[0].contains(QLatin1String("could not be saved")));
    QVERIFY(rig.alerts.boxes[0].contains(QLatin1String("DurizIdezav")));
    QVERIFY(rig.alerts.boxes[1].contains(QLatin1String("MinuteVal")));
    // The choice is in force all the same.
    QCOMPARE(rig.form->UpdateRate->currentIndex(), 2);
    QVERIFY(!rig.form->HourSet->isEnabled());
}

QTEST_MAIN(TestPortSelection)
#include "test_port_selection.moc"
