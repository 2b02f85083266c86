/*
 * Turns what the time signal reports into English sentences for the log and the operator's
 * tooltip. The functions keep no state of their own: when a line is said, and how often, is
 * decided by LinkMonitor, which logs single sentences as events arrive. statusText instead puts
 * several of them together from one LinkStatus, so the tooltip and the log share their wording.
 */
#include "status_text.h"

#include <QLocale>
#include <QStringList>

// Converts to the local zone first, whatever zone the value carries. The day has no leading zero:
// 09:05:00 on the third begins "09:05:00, 3 ".
QString statusTimeText(const QDateTime &when)
{
    // The C locale: "Dec" whatever the desktop's language, so logs read the same everywhere.
    return QLocale::c().toString(when.toLocalTime(), QStringLiteral("HH:mm:ss, d MMM yyyy"));
}

QString lastFrameText(const Port &port, const QDateTime &when)
{
    return QStringLiteral("Last frame to %1 at %2").arg(port.name(), statusTimeText(when));
}

QString portGoneText(const Port &port, const QString &device, const QDateTime &since)
{
    // One arg call with all three values fills the markers in a single pass, so a "%1" inside the
    // device text stays as it is; chained calls would replace it.
    return QStringLiteral("%1 (%2) is gone since %3; it will be reopened when it returns.")
        .arg(port.name(), device, statusTimeText(since));
}

QString firstFrameText(const Port &port, const QDateTime &when)
{
    return QStringLiteral("First frame to %1 at %2.").arg(port.name(), statusTimeText(when));
}

QString frameNotTakenText(const Port &port, const QString &device)
{
    // LinkMonitor keeps this promise with m_stallSaid: the next written frame logs framesAgainText
    // and clears it.
    return QStringLiteral("A frame did not reach %1 (%2): the device did not take it. Frames "
                          "go on being tried; the next line says when one gets through.")
        .arg(port.name(), device);
}

QString framesAgainText(const Port &port, const QDateTime &when)
{
    return QStringLiteral("Frames reach %1 again since %2.").arg(port.name(), statusTimeText(when));
}

QString clockSyncText(ClockSync state, bool framesHeld)
{
    switch (state) {
    case ClockSync::Synchronised:
        // "Again" holds because ClockSyncWatch starts out as Synchronised and reports only
        // changes, so this state always follows another.
        return framesHeld
                   ? QStringLiteral("The computer's clock is synchronised again; frames go out "
                                    "again.")
                   : QStringLiteral("The computer's clock is synchronised again.");
    // Leaves the switch for the return below it, which also gives the function a result on every
    // path.
    case ClockSync::Unsynchronised:
        break;
    case ClockSync::Unknown:
        return QStringLiteral("Whether the computer's clock is synchronised is unknown: the "
                              "kernel refused to tell (adjtimex)") +
               (framesHeld ? QStringLiteral("; no frame is sent until it is known to be.")
                           : QStringLiteral("."));
    }
    return QStringLiteral("The computer's clock is not synchronised (no NTP or similar keeps it "
                          "right); ") +
           (framesHeld ? QStringLiteral("no frame is sent until it is, as a wrong time is worse "
                                        "than none.")
                       : QStringLiteral("its time is sent all the same."));
}

QString clockTooEarlyText(const QDate &shows)
{
    return QStringLiteral("The computer's clock says %1; no frame is sent until it shows a year "
                          "from 2000 on.")
        .arg(QLocale::c().toString(shows, QStringLiteral("d MMM yyyy")));
}

QString clockSendableAgainText(const QDateTime &shows)
{
    return QStringLiteral("The computer's clock shows %1 now; frames go out again.")
        .arg(statusTimeText(shows));
}

QString catchUpText(const QDateTime &missed, const QDateTime &from, const QDateTime &to)
{
    // The missed send is named by time of day alone; both ends of the jump carry their dates, so a
    // jump past midnight stays clear.
    return QStringLiteral("Caught up the %1 send missed while the clock jumped from %2 to %3.")
        .arg(QLocale::c().toString(missed.time(), QStringLiteral("HH:mm:ss")), statusTimeText(from),
             statusTimeText(to));
}

QString tickTimerText(bool precise, const QString &why)
{
    if (precise)
        return QStringLiteral("The kernel's timer ticks the frames again.");
    return QStringLiteral("The kernel refused its timer (%1): a portable timer ticks the frames, "
                          "which may leave up to a few milliseconds late and follows a set of "
                          "the clock only at the next second. The kernel's timer is tried again "
                          "every minute.")
        .arg(why);
}

QString timeZoneSourceText(const std::optional<QString> &tz)
{
    // Only an unset TZ gives no text, which LinkMonitor::start takes as nothing to log; a TZ set
    // to nothing still gets its line.
    if (!tz)
        return {};
    return QStringLiteral("The time zone comes from TZ=%1 in the environment: a change of the "
                          "zone or of its data is followed only after a restart.")
        .arg(*tz);
}

QString statusText(const LinkStatus &status)
{
    QStringList lines;
    if (status.clockTooEarly.isValid())
        lines << clockTooEarlyText(status.clockTooEarly);
    if (status.goneSince.isValid())
        lines << portGoneText(status.port, status.device, status.goneSince);
    // Names the port that took the frame, not the chosen one: after a change from port 1 to port
    // 3, this still says port 1 until port 3 takes a frame.
    if (status.lastFrame.isValid())
        lines << lastFrameText(status.lastFramePort, status.lastFrame);
    else
        lines << QStringLiteral("No frame has gone out yet.");
    if (status.clockSync != ClockSync::Synchronised)
        lines << clockSyncText(status.clockSync);
    return lines.join(QLatin1Char('\n'));
}
