// The window as a desktop meets it: screen readers, one copy per user, a fixed size, and
// dates in other languages.

#include "form_rig.h"
#include "private_devices.h"
#include "select_list.h"
#include "shown_date.h"
#include "single_instance.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The single-copy guard's socket in folder, as a running copy made it: the one name of the
// guard's there that is not its lock.
QString guardSocketIn(const QString &folder)
{
    // QDir::System is needed because Qt lists sockets and named pipes under it, not under
    // QDir::Files.
    QStringList names =
        QDir(folder).entryList({QStringLiteral("ruduzude-*")}, QDir::Files | QDir::System);
    names.removeIf([](const QString &name) { return name.endsWith(QLatin1String(".lock")); });
    // No match, or more than one, gives an empty string, so callers check for that before they use
    // the path.
    return names.size() == 1 ? QDir(folder).filePath(names.first()) : QString();
}

/// The real program with a settings folder, a runtime folder, a working folder and a
/// pseudo-terminal behind COM1 of its own.
struct ProgramRig
{
    PtyPair clock;
    PrivateDevices devices;
    QTemporaryDir work;
    QTemporaryDir config;
    QTemporaryDir runtime;

    ProgramRig()
    {
        devices.plug(QStringLiteral("ttyUSB0"), clock);
        // The guard takes only a runtime folder that is the user's alone; with wider permissions
        // its files would go to the cache folder, and sockets() would find nothing here.
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile settings(config.filePath(QStringLiteral("RUDIzuza.conf")));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[Startup]\nRezadavo=1\nDurizIdezav=0\n");
    }

    // Programs prepared from one rig share the settings file and the runtime folder. The guard
    // takes its names from these two, so such programs count as copies of each other.
    void prepare(QProcess &program) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work.path());
    }

    // Runs the program with the rig's private devices. The tests send signals to processId() and
    // compare it with the pid in the lock, so that pid must be the program's own and not that of a
    // launcher which stays in between.
    void start(QProcess &program, const QStringList &arguments = {}) const
    {
        devices.start(program, QStringLiteral(RUDUZUDE_PROGRAM), arguments);
    }

    QStringList sockets() const
    {
        // The pattern matches the socket and its lock alike, so one running copy gives two names
        // and a clean exit none.
        return QDir(runtime.path())
            .entryList({QStringLiteral("ruduzude-*")}, QDir::Files | QDir::System);
    }

    QString lockFile() const
    {
        const QStringList locks =
            QDir(runtime.path()).entryList({QStringLiteral("ruduzude-*.lock")}, QDir::Files);
        // An empty path makes lockOwner() return -1, so a test that polls for an owner simply goes
        // on waiting while there is no lock yet.
        return locks.isEmpty() ? QString() : QDir(runtime.path()).filePath(locks.first());
    }
};

// The first line of the lock file holds the owner's pid. A file that cannot be opened gives -1 and
// text that is no number gives 0, neither of which is the pid of a started program.
qint64 lockOwner(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().trimmed().toLongLong();
}

} // namespace

// The tests up to wholeDateFitsTheDisplay build the form inside this process through FormRig and
// drive it by calling its handlers and setting its clock. From secondStartHandsOver on they start
// the real program as a child process through ProgramRig and judge it from outside: by the bytes
// on the pseudo-terminal, the files in its folders, its output and its exit code.
class TestDesktop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void controlsSayWhatTheyAre_data();
    void controlsSayWhatTheyAre();
    void noticeIsAnAlert();
    void windowsHaveAFixedSize();
    void wholeDateFitsTheDisplay_data();
    void wholeDateFitsTheDisplay();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void crashedCopyLeavesNoHold();
    void hostileFilesAtTheGuardsPaths_data();
    void hostileFilesAtTheGuardsPaths();
    void runtimeFolderThatIsNotTheUsers_data();
    void runtimeFolderThatIsNotTheUsers();
    void floodOnTheGuardsSocket();
    void informationWithoutADisplay_data();
    void informationWithoutADisplay();
};

void TestDesktop::controlsSayWhatTheyAre_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption"); // the label linked to it, if any
    QTest::newRow("main window") << "Form1" << int(QAccessible::Window) << "RuduzUDE Interface"
                                 << "";
    QTest::newRow("port list") << "CommSel" << int(QAccessible::ComboBox) << "COM Port"
                               << "COM Port #:";
    QTest::newRow("rate list") << "UpdateRate" << int(QAccessible::ComboBox) << "Update Every"
                               << "Update Every:";
    QTest::newRow("hour list") << "HourSet" << int(QAccessible::ComboBox) << "Hour"
                               << "Hour";
    QTest::newRow("minute list") << "MinuteSet" << int(QAccessible::ComboBox) << "Minute"
                                 << "Minute";
    QTest::newRow("UPDATE NOW") << "Command1" << int(QAccessible::Button) << "UPDATE NOW"
                                << "";
    QTest::newRow("HELP") << "HelpButton" << int(QAccessible::Button) << "HELP"
                          << "";
    // The display's accessible name is the text it shows, so this row depends on the United States
    // locale and on the 10:41:58 tick that the test sets.
    QTest::newRow("time display") << "TimeDis" << int(QAccessible::StaticText)
                                  << "5/6/24 10:41:58 AM"
                                  << "";
    QTest::newRow("help window") << "Form2" << int(QAccessible::Window) << "Velto USB Help"
                                 << "";
    QTest::newRow("help text") << "RichTextBox1" << int(QAccessible::EditableText) << "Help text"
                               << "";
}

void TestDesktop::controlsSayWhatTheyAre()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    FormRig rig(QLocale(QLocale::English, QLocale::UnitedStates));
    Form1 &form = *rig.form;
    form.Form_Load();
    rig.tickAt(QTime(10, 41, 58));
    // The help window has to be opened before the table is built, because the table reads a member
    // of helpWindow().
    form.HelpButton_Click();
    const QHash<QString, QWidget *> widgets{
        {QStringLiteral("Form1"), &form},
        {QStringLiteral("CommSel"), form.CommSel},
        {QStringLiteral("UpdateRate"), form.UpdateRate},
        {QStringLiteral("HourSet"), form.HourSet},
        {QStringLiteral("MinuteSet"), form.MinuteSet},
        {QStringLiteral("Command1"), form.Command1},
        {QStringLiteral("HelpButton"), form.HelpButton},
        {QStringLiteral("TimeDis"), form.TimeDis},
        {QStringLiteral("Form2"), form.helpWindow()},
        {QStringLiteral("RichTextBox1"), form.helpWindow()->RichTextBox1},
    };
    // A control name missing from the table gives a null widget and so no interface, which the
    // next check reports.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widgets.value(control));
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (!caption.isEmpty()) {
        // Exactly one label may be linked to the control. The first half of the pair is the
        // label's own interface, and its text is the full caption: "COM Port #:" where the control
        // itself is called "COM Port".
        const auto labels = iface->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), caption);
    }
    form.helpWindow()->close();
}

// A screen reader speaks an alert as it appears. The offscreen platform has no bridge for
// the announcement itself: the tree test under Xvfb listens for it.
void TestDesktop::noticeIsAnAlert()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.Form_Load(); // COM1, every second
    rig.tickAt(QTime(10, 42, 0));
    // Waiting for the eight bytes first ties the notice to a signal that has really gone out on
    // COM1.
    QCOMPARE(rig.com1.read(2000, 8).size(), 8);
    // isHidden() asks about the label's own state; isVisible() would also be false whenever the
    // form around it is not shown.
    QVERIFY(!form.Message->isHidden());
    QAccessibleInterface *notice = QAccessible::queryAccessibleInterface(form.Message);
    QCOMPARE(notice->role(), QAccessible::AlertMessage);
    QCOMPARE(notice->text(QAccessible::Name), QStringLiteral("TIME LOCK LAMP SHOULD BE LIT"));
}

void TestDesktop::windowsHaveAFixedSize()
{
    FormRig rig;
    Form1 &form = *rig.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Equal minimum and maximum sizes are what fixes the window: Qt clamps the resize to 695 by
    // 295 below back to 447 by 144.
    QCOMPARE(form.minimumSize(), QSize(447, 144));
    QCOMPARE(form.maximumSize(), QSize(447, 144));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    form.resize(695, 295); // a border drag
    QCOMPARE(form.size(), QSize(447, 144));
    form.HelpButton_Click();
    Form2 *help = form.helpWindow();
    // The help window's size itself is left open here; only that it cannot change is checked.
    QCOMPARE(help->minimumSize(), help->maximumSize());
    QVERIFY(!(help->windowFlags() & Qt::WindowMaximizeButtonHint));
    help->close();
}

void TestDesktop::wholeDateFitsTheDisplay_data()
{
    QTest::addColumn<QString>("locale");
    for (const char *name : {"es_ES", "fa_IR", "ja_JP", "ko_KR", "th_TH", "zh_CN", "en_US", "de_DE",
                             "bg_BG", "ar_EG", "my_MM"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The longest day and time of the year, whole, in the display's own font.
void TestDesktop::wholeDateFitsTheDisplay()
{
    QFETCH(QString, locale);
    const QLocale language(locale);
    FormRig rig(language);
    // Month, day, hour, minute and second all have two digits, and 28 cannot pass for a month, so
    // a date read back with day and month swapped would be noticed.
    const QDateTime late(QDate(2026, 12, 28), QTime(23, 59, 59));
    rig.clock.set(late);
    rig.tickNow();
    const QString shown = rig.form->TimeDis->text();
    QCOMPARE(shown, shownDate(late, language));
    // The long time formats of some locales put the name of the time zone in brackets. Neither the
    // brackets nor a blank at either end may reach the display.
    QVERIFY2(!shown.contains(QLatin1Char('(')) && !shown.contains(QLatin1Char(')')),
             qPrintable(shown));
    QCOMPARE(shown, shown.trimmed());
    // Read back as the time signal reads it (two-digit years aside).
    const QDateTime read = language.toDateTime(shown, generalDateFormat(language));
    QCOMPARE(read.time(), late.time());
    QCOMPARE(read.date().month(), 12);
    QCOMPARE(read.date().day(), 28);
    const QLabel *display = rig.form->TimeDis;
    // Measured in the font the label ended up with and compared with the space inside its frame,
    // so a cut-off date fails even though text() is complete.
    const int width = QFontMetrics(display->font()).horizontalAdvance(shown);
    QVERIFY2(
        width <= display->contentsRect().width(),
        qPrintable(
            QStringLiteral("%1 px for %2 px").arg(width).arg(display->contentsRect().width())));
    // Keeps the width check from being met by shrinking the font until nobody can read it. A font
    // sized in pixels reports -1 here and fails too.
    QVERIFY(display->font().pointSizeF() >= 5.0);
}

void TestDesktop::secondStartHandsOver_data()
{
    QTest::addColumn<bool>("boxAtStart");
    QTest::newRow("window running") << false;
    QTest::newRow("a box waits at start-up") << true;
}

// Two real programs for the same user: the second one brings the first forward and ends.
void TestDesktop::secondStartHandsOver()
{
    QFETCH(bool, boxAtStart);
    ProgramRig rig;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(rig.clock.isValid());
    if (boxAtStart) {
        // A rate that cannot be read back gives a box after the port has opened.
        QFile settings(rig.config.filePath(QStringLiteral("RUDIzuza.conf")));
        // Opening for writing empties the file, so these entries replace those of the rig's
        // constructor. It must happen before the first program starts and reads them.
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Startup]\nRezadavo=1\nDurizIdezav=abc\n");
    }
    QProcess first;
    rig.prepare(first);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    rig.start(first);
    QVERIFY(first.waitForStarted());
    // The second program can only hand over once the first one listens, so the test waits for the
    // guard's files instead of a fixed time.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sockets().size(), 2, 20000); // the socket and its lock
    if (!boxAtStart)
        QCOMPARE(rig.clock.read(10000, 8).size(), 8); // it sends

    QProcess second;
    rig.prepare(second);
    rig.start(second);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray said = second.readAllStandardError();
    QVERIFY2(!said.contains("in use"), said.constData());
    QCOMPARE(first.state(), QProcess::Running);
    if (!boxAtStart) {
        // Takes away what the first program had already sent. Without a count the read stops at a
        // pause of 20 ms or after 50 ms, so the eight bytes awaited next show that it is still
        // sending after the hand-over.
        rig.clock.read(50);
        QCOMPARE(rig.clock.read(10000, 8).size(), 8); // the first one still sends
    }

    // SIGTERM asks for an orderly end: exit code 0 and both of the guard's files removed.
    QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(rig.sockets(), QStringList());
}

// A copy that crashed leaves its lock and socket behind; the next start runs all the same.
void TestDesktop::crashedCopyLeavesNoHold()
{
    ProgramRig rig;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QProcess crashed;
    rig.prepare(crashed);
    rig.start(crashed);
    QVERIFY(crashed.waitForStarted());
    QCOMPARE(rig.clock.read(10000, 8).size(), 8);
    // SIGKILL cannot be caught, so the program gets no chance to clean up and both files stay
    // behind.
    QCOMPARE(::kill(pid_t(crashed.processId()), SIGKILL), 0);
    QVERIFY(crashed.waitForFinished(10000));
    QCOMPARE(rig.sockets().size(), 2); // the socket and its lock

    QProcess next;
    rig.prepare(next);
    next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    rig.start(next);
    QVERIFY(next.waitForStarted());
    // The number of files says nothing here, since the two left by the crash are still there. The
    // pid in the lock does: it changes to that of the new program once it has taken over.
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(rig.lockFile()), next.processId(), 20000);
    rig.clock.read(50);
    QCOMPARE(rig.clock.read(10000, 8).size(), 8);

    // And it takes the place of the running copy: a third start hands over to it.
    QProcess third;
    rig.prepare(third);
    rig.start(third);
    QVERIFY(third.waitForFinished(20000));
    QCOMPARE(third.exitCode(), 0);
    QCOMPARE(next.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(next.processId()), SIGTERM), 0);
    QVERIFY(next.waitForFinished(10000));
}

void TestDesktop::hostileFilesAtTheGuardsPaths_data()
{
    // An empty string plants nothing at that name. The pipe and /dev/zero are there because they
    // can stall a careless reader: opening a pipe for reading blocks until a writer comes, and
    // /dev/zero never ends.
    QTest::addColumn<QString>("atLock");
    QTest::addColumn<QString>("atSocket");
    QTest::newRow("named pipe at the lock") << "fifo"
                                            << "";
    QTest::newRow("link to /dev/zero at the lock") << "zero"
                                                   << "";
    QTest::newRow("garbage in the lock") << "garbage"
                                         << "";
    QTest::newRow("empty lock") << "empty"
                                << "";
    QTest::newRow("folder at the lock") << "folder"
                                        << "";
    QTest::newRow("named pipe at the socket") << ""
                                              << "fifo";
    QTest::newRow("link to /dev/zero at the socket") << ""
                                                     << "zero";
    QTest::newRow("garbage at both") << "garbage"
                                     << "garbage";
}

// Whatever lies at the single-copy guard's names, the window starts, sends as soon as it
// always does, keeps its guard, and stops cleanly.
void TestDesktop::hostileFilesAtTheGuardsPaths()
{
    QFETCH(QString, atLock);
    QFETCH(QString, atSocket);
    ProgramRig rig;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(rig.clock.isValid());
    // The names the guard takes, as a copy running in this folder makes them; gone again with it.
    QString socket;
    {
        // Built from the settings file and runtime folder that prepare() gives the program, so the
        // names found here are those the program will use.
        SingleInstance guard(rig.config.filePath(QStringLiteral("RUDIzuza.conf")),
                             rig.runtime.path());
        QCOMPARE(guard.claim(), SingleInstance::Claim::Running);
        socket = guardSocketIn(rig.runtime.path());
    }
    QVERIFY(!socket.isEmpty());
    // The guard must have removed its socket by now, or planting something at the same name would
    // fail.
    QVERIFY(!QFileInfo::exists(socket));
    const auto plant = [](const QString &what, const QString &path) {
        const QByteArray name = path.toLocal8Bit();
        if (what == QLatin1String("fifo"))
            return ::mkfifo(name.constData(), 0600) == 0;
        if (what == QLatin1String("zero"))
            return ::symlink("/dev/zero", name.constData()) == 0;
        if (what == QLatin1String("folder"))
            return QDir().mkdir(path);
        QFile file(path);
        // Reached for "garbage" and "empty" only. Garbage is 5000 bytes of 0xFF, which contain no
        // pid; empty writes 0 bytes, and as 0 is not negative it counts as success.
        return file.open(QIODevice::WriteOnly) &&
               file.write(what == QLatin1String("garbage") ? QByteArray(5000, '\xff')
                                                           : QByteArray()) >= 0;
    };
    if (!atLock.isEmpty())
        QVERIFY(plant(atLock, socket + QStringLiteral(".lock")));
    if (!atSocket.isEmpty())
        QVERIFY(plant(atSocket, socket));

    QProcess first;
    rig.prepare(first);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    rig.start(first);
    QVERIFY(first.waitForStarted());
    QCOMPARE(rig.clock.read(10000, 8).size(), 8);
    QVERIFY(QFileInfo(socket).exists());

    // The guard holds: a second start hands over.
    QProcess second;
    rig.prepare(second);
    rig.start(second);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

void TestDesktop::runtimeFolderThatIsNotTheUsers_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::newRow("none set") << "unset";
    QTest::newRow("open to every user, with a socket planted at the name") << "shared";
    QTest::newRow("another user's") << "other";
}

// Without a runtime folder that is the user's alone, the guard's files go to a private folder
// in the user's cache folder, never into the working folder or a shared one.
void TestDesktop::runtimeFolderThatIsNotTheUsers()
{
    QFETCH(QString, runtime);
    ProgramRig rig;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(rig.clock.isValid());
    QTemporaryDir home;
    QTemporaryDir shared;
    const QByteArray sharedPath = shared.path().toLocal8Bit();
    // Mode 01777 is that of /tmp: everyone may create files in the folder, but not remove those of
    // others.
    QCOMPARE(::chmod(sharedPath.constData(), 01777), 0);
    QLocalServer planted; // another user's socket where the guard's would be
    if (runtime == QLatin1String("shared")) {
        SingleInstance guard(rig.config.filePath(QStringLiteral("RUDIzuza.conf")), shared.path());
        QCOMPARE(guard.claim(), SingleInstance::Claim::Unguarded); // not a folder it takes
        QVERIFY(!guard.unguardedReason().isEmpty());
        QVERIFY(planted.listen(shared.filePath(QStringLiteral("ruduzude-planted"))));
    }
    if (runtime == QLatin1String("other")) {
        if (geteuid() != 0)
            QSKIP("needs root, to give a folder to another user");
        // The mode is made strict again, so the owner is the only thing wrong with the folder in
        // this row.
        QCOMPARE(::chmod(sharedPath.constData(), 0700), 0);
        QCOMPARE(::chown(sharedPath.constData(), 65533, 65533), 0);
    }
    QProcess program;
    rig.prepare(program);
    // Starts from the environment that prepare() has set, so the settings folder and the offscreen
    // platform stay as they are.
    QProcessEnvironment env = program.processEnvironment();
    if (runtime == QLatin1String("unset"))
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared.path());
    // The cache folder is XDG_CACHE_HOME or, when that is unset, .cache under HOME. Setting one
    // and removing the other leads it into the temporary home and keeps the real user's cache out
    // of the test.
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CACHE_HOME"));
    program.setProcessEnvironment(env);
    rig.start(program);
    QVERIFY(program.waitForStarted());
    QVERIFY(rig.clock.read(10000, 8).size() >= 8);
    const QDir own(home.filePath(QStringLiteral(".cache/ruduzude")));
    QTRY_COMPARE_WITH_TIMEOUT(
        own.entryList({QStringLiteral("ruduzude-*")}, QDir::Files | QDir::System).size(), 2, 10000);
    // Qt's permission flags are hexadecimal digits, not octal ones: 0x0070 is the group and 0x0007
    // everyone else. No bit of either may be set on the private folder.
    QCOMPARE(QFileInfo(own.path()).permissions() & 0x0077, QFileDevice::Permissions());
    // Nothing in the working folder, nothing in the shared one.
    QCOMPARE(QDir(rig.work.path()).entryList(QDir::Files | QDir::System), QStringList());
    // Only lock files are looked for, because in the "shared" row the planted socket matches the
    // wider pattern and belongs there.
    QCOMPARE(QDir(shared.path()).entryList({QStringLiteral("ruduzude-*.lock")}, QDir::Files),
             QStringList());
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    ::chown(sharedPath.constData(), 0, 0);
}

// A client that sends without end on the guard's socket is cut off long before it has sent
// all it would; the window goes on sending and still answers a second start. (What the flood
// costs in memory is a figure for a benchmark, not a test: the sanitizers keep freed memory.)
void TestDesktop::floodOnTheGuardsSocket()
{
    ProgramRig rig;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QVERIFY(rig.clock.isValid());
    QProcess first;
    rig.prepare(first);
    rig.start(first);
    QVERIFY(first.waitForStarted());
    QCOMPARE(rig.clock.read(10000, 8).size(), 8);
    const QString socketPath = guardSocketIn(rig.runtime.path());
    QVERIFY(!socketPath.isEmpty());
    QLocalSocket flood;
    flood.connectToServer(socketPath);
    QVERIFY(flood.waitForConnected(5000));
    const QByteArray chunk(1024 * 1024, 'x');
    qint64 sent = 0;
    // At most 100 chunks of 1 MiB. The loop ends early as soon as the program closes the
    // connection, which is the expected outcome.
    for (int i = 0; i < 100 && flood.state() == QLocalSocket::ConnectedState; ++i) {
        flood.write(chunk);
        flood.waitForBytesWritten(1000);
        // Counts whole chunks handed to the socket, including the one during which the connection
        // was cut. A cut in the third round gives 3 MiB; one in the hundredth would reach the
        // limit and fail the check below.
        sent += chunk.size();
    }
    // The cut may already have been noticed in the loop; if not, it has ten seconds to arrive.
    QVERIFY(flood.state() != QLocalSocket::ConnectedState || flood.waitForDisconnected(10000));
    QVERIFY2(sent < 100 * chunk.size(), qPrintable(QString::number(sent)));
    rig.clock.read(50);
    QCOMPARE(rig.clock.read(10000, 8).size(), 8);
    QProcess second;
    rig.prepare(second);
    rig.start(second);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
    QVERIFY(first.waitForFinished(10000));
}

void TestDesktop::informationWithoutADisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::newRow("--help") << "--help" << 0 << "Usage:";
    QTest::newRow("-h") << "-h" << 0 << "--version";
    // The version is joined to the text by the compiler, so RUDUZUDE_VERSION has to be defined as
    // a string literal.
    QTest::newRow("--version") << "--version" << 0 << "ruduzude " RUDUZUDE_VERSION;
    QTest::newRow("-v") << "-v" << 0 << "ruduzude " RUDUZUDE_VERSION;
}

void TestDesktop::informationWithoutADisplay()
{
    QFETCH(QString, option);
    QFETCH(int, status);
    QFETCH(QString, answer);
    ProgramRig rig;
    SKIP_WITHOUT_PRIVATE_DEVICES();
    QProcess program;
    rig.prepare(program);
    QProcessEnvironment env = program.processEnvironment();
    // Removes the offscreen platform set by prepare() as well as both displays, so the program has
    // to answer before it needs any window system.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
    rig.start(program, {option});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(out.contains(answer), qPrintable(out));
    // Nothing is expected, so this read lasts its full 200 ms.
    QCOMPARE(rig.clock.read(200), QByteArray()); // no window, no port
}

// Unlike the port tests, this one needs a QApplication in its own process, because FormRig builds
// real widgets here.
QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
