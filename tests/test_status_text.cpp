/*
 * Checks, word for word in nearly all cases, the English sentences that tell an operator or
 * administrator how the clock sender is doing. Three table-driven tests feed rows through a data
 * function: one formats a link's state as a tooltip, one compares finished log lines, one asks why
 * stored choices leave nothing to send. Two more tests cover independence from the desktop's
 * language and the way the log turns an event into one prefixed line. No device, settings file or
 * system clock is touched: states and times are built by hand from a shared morning, and shared
 * constants hold the long clock sentences that several rows expect.
 */
#include "process/event_log.h"
#include "report/status_text.h"
#include "service_messages.h"
#include "settings/startup.h"

#include <QTest>

#include <csignal>

// Lets the tooltip table carry a LinkStatus column: addColumn and QFETCH store and fetch the value
// as a metatype.
Q_DECLARE_METATYPE(LinkStatus)

class TestStatusText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with its _data slot by name and runs it once per row, so the two names
    // must change together.
    void tooltip_data();
    void tooltip();
    void timeTextIgnoresDesktopLanguage();
    void logLines_data();
    void logLines();
    void nothingToSend_data();
    void nothingToSend();
    void logLinePrefixAndOneLinePerEvent();
};

namespace {

// Local time, as no zone is given. It therefore reads 07:30:00 in the expected texts whatever zone
// the tests run in.
const QDateTime kMorning(QDate(2026, 12, 15), QTime(7, 30, 0));
// The wording for when frames still go out. The rows with frames held spell out their own text,
// because the part after the semicolon differs.
const QString kNotSynchronised =
    QStringLiteral("The computer's clock is not synchronised (no NTP or similar keeps it right); "
                   "its time is sent all the same.");
const QString kSyncUnknown = QStringLiteral(
    "Whether the computer's clock is synchronised is unknown: the kernel refused to tell "
    "(adjtimex).");

// Builds the state after a frame has gone to COM<number>. The device index is one lower than the
// port number, so COM3 gives /dev/ttyUSB2, which the rows for a missing device expect.
LinkStatus sentTo(int number, const QDateTime &when)
{
    // Fields not set below keep their defaults, and those add nothing to the text: the "frame
    // sent" row expects the last-frame line alone.
    LinkStatus status;
    status.port = Port::com(number);
    status.device = QStringLiteral("/dev/ttyUSB%1").arg(number - 1);
    // Kept apart from the current port, so that a row can change the port and leave the record of
    // who took the frame as it was.
    status.lastFramePort = status.port;
    status.lastFrame = when;
    return status;
}

} // namespace

// The tests run with TZ=UTC, so a time given in another zone must come out in UTC.
void TestStatusText::tooltip_data()
{
    QTest::addColumn<LinkStatus>("status");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing sent yet") << LinkStatus{} << "No frame has gone out yet.";
    QTest::newRow("frame sent") << sentTo(3, kMorning)
                                << "Last frame to COM3 at 07:30:00, 15 Dec 2026";

    LinkStatus switched = sentTo(3, kMorning);
    // Only the current port moves to COM4. lastFramePort is still COM3, and the text must follow
    // that one, or it would credit COM4 with a frame it never received.
    switched.port = Port::com(4);
    QTest::newRow("port changed since: names the port that took it")
        << switched << "Last frame to COM3 at 07:30:00, 15 Dec 2026";

    // The offset is 3600 s, so 00:59:59 on 1 January 2027 is 23:59:59 UTC on 31 December 2026: the
    // hour, day, month and year all change in the conversion.
    QTest::newRow("zone other than the local one")
        << sentTo(9, QDateTime(QDate(2027, 1, 1), QTime(0, 59, 59), Qt::OffsetFromUTC, 3600))
        << "Last frame to COM9 at 23:59:59, 31 Dec 2026";
    QTest::newRow("leap day, single-digit day")
        << sentTo(1, QDateTime(QDate(2028, 2, 29), QTime(23, 0, 5)))
        << "Last frame to COM1 at 23:00:05, 29 Feb 2028";

    LinkStatus gone = sentTo(3, kMorning);
    // 72 s after 07:30:00 is 07:31:12. The differing times show that the loss and the last frame
    // are not mixed up in the text.
    gone.goneSince = kMorning.addSecs(72);
    QTest::newRow("gone after a frame")
        << gone
        << "COM3 (/dev/ttyUSB2) is gone since 07:31:12, 15 Dec 2026; it will be reopened when "
           "it returns.\nLast frame to COM3 at 07:30:00, 15 Dec 2026";

    // Built by hand, not with sentTo, as lastFrame must stay unset here for the text to end with
    // "No frame has gone out yet."
    LinkStatus goneAtOnce;
    goneAtOnce.port = Port::com(2);
    goneAtOnce.device = QStringLiteral("/dev/ttyACM1");
    goneAtOnce.goneSince = kMorning;
    QTest::newRow("gone before any frame")
        << goneAtOnce
        << "COM2 (/dev/ttyACM1) is gone since 07:30:00, 15 Dec 2026; it will be reopened when it "
           "returns.\nNo frame has gone out yet.";

    LinkStatus unsynchronised = sentTo(3, kMorning);
    unsynchronised.clockSync = ClockSync::Unsynchronised;
    QTest::newRow("clock not synchronised")
        << unsynchronised << "Last frame to COM3 at 07:30:00, 15 Dec 2026\n" + kNotSynchronised;

    // A copy of the missing COM3 with the clock state added. The expected text fixes the order of
    // the lines: device, last frame, clock.
    LinkStatus everything = gone;
    everything.clockSync = ClockSync::Unsynchronised;
    LinkStatus unknown = sentTo(3, kMorning);
    unknown.clockSync = ClockSync::Unknown;
    QTest::newRow("clock's state unknown")
        << unknown << "Last frame to COM3 at 07:30:00, 15 Dec 2026\n" + kSyncUnknown;

    QTest::newRow("gone and not synchronised: three lines")
        << everything
        << "COM3 (/dev/ttyUSB2) is gone since 07:31:12, 15 Dec 2026; it will be reopened when "
           "it returns.\nLast frame to COM3 at 07:30:00, 15 Dec 2026\n" +
               kNotSynchronised;

    LinkStatus wrongClock = sentTo(3, kMorning);
    // A date here puts the clock sentence ahead of the last-frame line, whereas the
    // synchronisation sentences come after it.
    wrongClock.clockTooEarly = QDate(1970, 1, 1);
    QTest::newRow("clock before 2000: said first")
        << wrongClock
        << "The computer's clock says 1 Jan 1970; no frame is sent until it shows a year from "
           "2000 on.\nLast frame to COM3 at 07:30:00, 15 Dec 2026";
}

void TestStatusText::tooltip()
{
    QFETCH(LinkStatus, status);
    QFETCH(QString, text);
    QCOMPARE(statusText(status), text);
}

// An administrator's log and the tooltip read the same on a German desktop.
void TestStatusText::timeTextIgnoresDesktopLanguage()
{
    // A default-constructed QLocale is a copy of the current default, taken before the next line
    // replaces it.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString text = statusTimeText(QDateTime(QDate(2026, 3, 5), QTime(7, 5, 9)));
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the German default to the tests that follow.
    QLocale::setDefault(before);
    QCOMPARE(text, QStringLiteral("07:05:09, 5 Mar 2026"));
}

// The message functions run here, while the table is built; logLines() then merely compares two
// strings. A row therefore shows a function's result as it was under the state at this point.
void TestStatusText::logLines_data()
{
    namespace M = ServiceMessage;
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    const QString dev = QStringLiteral("/dev/ttyUSB2");
    // Sets the three choices by name; -1 stands for a picker with no selection.
    auto schedule = [](int rate, int hour, int minute) {
        ScheduleSelection s;
        s.rate = rate;
        s.hour = hour;
        s.minute = minute;
        return s;
    };
    QTest::newRow("start, every second")
        << M::started("1.0.0", Port::com(3), dev, schedule(RateSecond, -1, -1))
        << "started (version 1.0.0): COM3 (/dev/ttyUSB2), every second.";
    // Hour 5 and minute 7 are set although this rate needs neither, and they must not show up in
    // the line.
    QTest::newRow("start, every minute")
        << M::started("1.0.0", Port::com(3), dev, schedule(RateMinute, 5, 7))
        << "started (version 1.0.0): COM3 (/dev/ttyUSB2), every minute.";
    // The minute 7 is padded to "07", and the hour 5 is left out.
    QTest::newRow("start, hourly: minute with two digits")
        << M::started("1.0.0", Port::com(3), dev, schedule(RateHour, 5, 7))
        << "started (version 1.0.0): COM3 (/dev/ttyUSB2), every hour at minute 07.";
    QTest::newRow("start, daily: hour and minute, not swapped")
        << M::started("1.0.0", Port::com(1), "/dev/ttyUSB0", schedule(RateDay, 7, 30))
        << "started (version 1.0.0): COM1 (/dev/ttyUSB0), every day at 07:30.";
    // A port known by its path has no COM number, so its path takes the place of "COM3" in the
    // lines at start and at stop.
    const Port byId =
        Port::atPath(QStringLiteral("/dev/serial/by-id/usb-FTDI_A10K3ZQ1-if00-port0"));
    QTest::newRow("start on a port given by path: the path is its name")
        << M::started("1.0.0", byId, "/dev/ttyUSB0", schedule(RateSecond, -1, -1))
        << "started (version 1.0.0): /dev/serial/by-id/usb-FTDI_A10K3ZQ1-if00-port0 "
           "(/dev/ttyUSB0), every second.";
    QTest::newRow("stopped with a port given by path open")
        << M::stopping(SIGTERM, byId)
        << "stopped by SIGTERM; /dev/serial/by-id/usb-FTDI_A10K3ZQ1-if00-port0 released.";
    QTest::newRow("first frame") << firstFrameText(Port::com(3), kMorning)
                                 << "First frame to COM3 at 07:30:00, 15 Dec 2026.";
    QTest::newRow("frames again") << framesAgainText(Port::com(3), kMorning)
                                  << "Frames reach COM3 again since 07:30:00, 15 Dec 2026.";
    QTest::newRow("frame not written")
        << frameNotTakenText(Port::com(3), dev)
        << "A frame did not reach COM3 (/dev/ttyUSB2): the device did not take it. Frames go on "
           "being tried; the next line says when one gets through.";
    QTest::newRow("port refused: the service ends")
        << M::portRefused()
        << "Nothing can be sent while the port will not open: the service ends with status 1 "
           "(run by systemd, it is started again after 10 s).";
    QTest::newRow("stopped with the port open")
        << M::stopping(SIGTERM, Port::com(3)) << "stopped by SIGTERM; COM3 released.";
    // With no port there is nothing to release, so the part after the semicolon is dropped.
    QTest::newRow("stopped by Ctrl+C, no port open")
        << M::stopping(SIGINT, Port()) << "stopped by SIGINT.";
    QTest::newRow("stopped by the session's end")
        << M::stopping(SIGHUP, Port::com(9)) << "stopped by SIGHUP; COM9 released.";
    QTest::newRow("clock lost") << clockSyncText(ClockSync::Unsynchronised) << kNotSynchronised;
    QTest::newRow("clock's state unknown") << clockSyncText(ClockSync::Unknown) << kSyncUnknown;
    // The second argument says that frames are held back until the clock is synchronised, which
    // changes the end of the sentence.
    QTest::newRow("clock lost, frames held")
        << clockSyncText(ClockSync::Unsynchronised, true)
        << "The computer's clock is not synchronised (no NTP or similar keeps it right); no frame "
           "is sent until it is, as a wrong time is worse than none.";
    QTest::newRow("clock's state unknown, frames held")
        << clockSyncText(ClockSync::Unknown, true)
        << "Whether the computer's clock is synchronised is unknown: the kernel refused to tell "
           "(adjtimex); no frame is sent until it is known to be.";
    QTest::newRow("clock before 2000")
        << clockTooEarlyText(QDate(1969, 12, 31))
        << "The computer's clock says 31 Dec 1969; no frame is sent until it shows a year from "
           "2000 on.";
    QTest::newRow("clock right again")
        << clockSendableAgainText(kMorning)
        << "The computer's clock shows 07:30:00, 15 Dec 2026 now; frames go out again.";
    // The arguments are the due time, then the clock before and after the jump. The 03:00 send
    // lies between 23:10:05 on the 14th and 07:30:00 on the 15th; it is given without its date,
    // the two ends with theirs.
    QTest::newRow("catch-up after a jump")
        << catchUpText(QDateTime(QDate(2026, 12, 15), QTime(3, 0)),
                       QDateTime(QDate(2026, 12, 14), QTime(23, 10, 5)), kMorning)
        << "Caught up the 03:00:00 send missed while the clock jumped from 23:10:05, 14 Dec "
           "2026 to 07:30:00, 15 Dec 2026.";
    QTest::newRow("zone from TZ")
        << timeZoneSourceText(QStringLiteral("Europe/Berlin"))
        << "The time zone comes from TZ=Europe/Berlin in the environment: a change of the zone "
           "or of its data is followed only after a restart.";
    QTest::newRow("TZ set empty") << timeZoneSourceText(QString())
                                  << "The time zone comes from TZ= in the environment: a change "
                                     "of the zone or of its data is followed only after a restart.";
    // An unset TZ is nullopt and gives no text at all, unlike TZ set to an empty value in the row
    // above.
    QTest::newRow("no TZ") << timeZoneSourceText(std::nullopt) << QString();
    QTest::newRow("clock regained")
        << clockSyncText(ClockSync::Synchronised) << "The computer's clock is synchronised again.";
    QTest::newRow("clock regained, frames held")
        << clockSyncText(ClockSync::Synchronised, true)
        << "The computer's clock is synchronised again; frames go out again.";
}

void TestStatusText::logLines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

// In these rows rates 0 to 3 are second, minute, hour and day. -1 means no choice, while 0 is a
// valid hour or minute, as the 00:00 row shows.
void TestStatusText::nothingToSend_data()
{
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QString>("why"); // its start; empty when there is something to send

    QTest::newRow("every second, nothing else needed") << 1 << 0 << -1 << -1 << "";
    QTest::newRow("every minute") << 9 << 1 << -1 << -1 << "";
    QTest::newRow("hourly with a minute") << 3 << 2 << -1 << 0 << "";
    QTest::newRow("daily at 00:00") << 3 << 3 << 0 << 0 << "";
    QTest::newRow("port unreadable")
        << 0 << 0 << 0 << 0
        << "No port to send to: the saved choice \"COM Port #\" (key Rezadavo) names none.";
    // The message quotes the stored number, so it has to survive even though it names no listed
    // port.
    QTest::newRow("port 10") << 10 << 0 << 0 << 0
                             << "No port to send to: the saved choice \"COM Port #\" (key "
                                "Rezadavo) holds 10, and only 1 to 9";
    QTest::newRow("port -3")
        << -3 << 0 << 0 << 0
        << "No port to send to: the saved choice \"COM Port #\" (key Rezadavo) holds -3";
    QTest::newRow("no rate")
        << 1 << -1 << 0 << 0
        << "No update rate to follow: the saved choice \"Update Every\" (key DurizIdezav)";
    // The hour is set to 5 here, which does not help: an hourly send depends on the minute.
    QTest::newRow("hourly without a minute")
        << 1 << 2 << 5 << -1 << "The update rate \"Hour\" needs a minute";
    QTest::newRow("daily without an hour")
        << 1 << 3 << -1 << 30 << "The update rate \"Day\" needs an hour and a minute";
    QTest::newRow("daily without a minute")
        << 1 << 3 << 7 << -1 << "The update rate \"Day\" needs an hour and a minute";
}

void TestStatusText::nothingToSend()
{
    QFETCH(int, storedPort);
    QFETCH(int, rate);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QString, why);

    StoredChoices choices;
    choices.storedPort = storedPort;
    // An unlisted number becomes port 0 while storedPort keeps it: 10 gives port 0 and storedPort
    // 10, so the reason can still say "holds 10".
    choices.port = isListedPort(storedPort) ? storedPort : 0;
    choices.schedule.rate = rate;
    choices.schedule.hour = hour;
    choices.schedule.minute = minute;
    const QString text = ServiceMessage::nothingToSend(choices);
    // An empty text means there is something to send. The return is needed, as the last check
    // below expects advice that an empty text cannot contain.
    if (why.isEmpty()) {
        QVERIFY2(text.isEmpty(), qPrintable(text));
        return;
    }
    // Only the start is compared, so a row can leave out the rest of the sentence; the advice on
    // where to choose is checked separately.
    QVERIFY2(text.startsWith(why), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("choose it in the Ruduzude window")), qPrintable(text));
}

void TestStatusText::logLinePrefixAndOneLinePerEvent()
{
    // Declared before the log, whose callback holds a reference to it, so that it outlives the
    // log.
    QStringList lines;
    const EventLog log(QStringLiteral("ruduzude-service"),
                       [&lines](const QString &line) { lines << line; });
    log.write(QStringLiteral("COM3 (/dev/ttyUSB2) is open."));
    // Each line break becomes one space, so the two here leave two spaces in the expected line.
    // The event stays on one line with a single prefix.
    log.write(QStringLiteral("Your choice is in use now.\n\nIt could not be saved."));
    QCOMPARE(lines, QStringList({"ruduzude-service: COM3 (/dev/ttyUSB2) is open.",
                                 "ruduzude-service: Your choice is in use now.  It could not be "
                                 "saved."}));
}

// Runs with a QCoreApplication and so needs no display; these tests only build and compare text.
QTEST_GUILESS_MAIN(TestStatusText)
#include "test_status_text.moc"
