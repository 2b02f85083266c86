/*
 * Builds the service's log sentences and its one-line status from what the caller hands in;
 * nothing is stored or written here. ServiceRunner decides which text goes to the log and at what
 * level. nothingToSend() also steers it: an empty result lets the start go on to open the port, a
 * sentence ends it. Two texts promise exit status 1, so they must change together with what the
 * program does.
 */
#include "service_messages.h"

#include "report/status_text.h"
#include "serial/device_info.h"
#include "serial/port.h"

#include <QLocale>

#include <csignal>

namespace ServiceMessage {

namespace {

QString twoDigits(int value)
{
    // The width is a minimum: 7 gives "07", and a longer number is not cut.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        // A signal not listed still shows by its number, as in "signal 10".
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

} // namespace

QString scheduleText(const ScheduleSelection &schedule)
{
    // Hour and minute are printed unchecked; for stored choices nothingToSend() has already turned
    // down a negative one that the rate needs.
    switch (schedule.rate) {
    case RateSecond:
        return QStringLiteral("every second");
    case RateMinute:
        return QStringLiteral("every minute");
    case RateHour:
        return QStringLiteral("every hour at minute %1").arg(twoDigits(schedule.minute));
    case RateDay:
        return QStringLiteral("every day at %1:%2")
            .arg(twoDigits(schedule.hour), twoDigits(schedule.minute));
    default:
        return QStringLiteral("never");
    }
}

QString nothingToSend(const StoredChoices &choices)
{
    const QString tail = QStringLiteral(" The service stops; choose it in the Ruduzude window, "
                                        "and the service uses it from its next start.");
    // port is 0 when no usable port was stored, and storedPort tells why: 0 means no choice at
    // all, while a stored 12 is quoted back. Only the first reason found is returned, so a port
    // problem hides one with the schedule.
    if (choices.port == 0) {
        if (choices.storedPort == 0)
            return QStringLiteral("No port to send to: the saved choice %1 names none.")
                       .arg(SettingKey::describe(SettingKey::kPort)) +
                   tail;
        return QStringLiteral("No port to send to: the saved choice %1 holds %2, and only "
                              "1 to 9 (COM1 to COM9) can be used.")
                   .arg(SettingKey::describe(SettingKey::kPort))
                   .arg(choices.storedPort) +
               tail;
    }
    const ScheduleSelection &s = choices.schedule;
    // Leans on RateSecond being the lowest rate and RateDay the highest; a rate added outside them
    // would be refused here.
    if (s.rate < RateSecond || s.rate > RateDay)
        return QStringLiteral("No update rate to follow: the saved choice %1 names none.")
                   .arg(SettingKey::describe(SettingKey::kRate)) +
               tail;
    // Negative means not chosen; minute 0 is a real choice, the full hour.
    if (s.rate == RateHour && s.minute < 0)
        return QStringLiteral("The update rate \"Hour\" needs a minute, and the saved choice "
                              "%1 names none.")
                   .arg(SettingKey::describe(SettingKey::kMinute)) +
               tail;
    if (s.rate == RateDay && (s.hour < 0 || s.minute < 0))
        return QStringLiteral("The update rate \"Day\" needs an hour and a minute, and the saved "
                              "choices %1 and %2 do not name both.")
                   .arg(SettingKey::describe(SettingKey::kHour),
                        SettingKey::describe(SettingKey::kMinute)) +
               tail;
    return {};
}

QString unusableSettings()
{
    return QStringLiteral("The saved port is unknown, and a guessed one may be another "
                          "program's device: the service sends nothing and ends with status 1. "
                          "Mend the file, or remove it to start from the first-start choices "
                          "(COM1, every second).");
}

QString started(const QString &version, const Port &port, const QString &device,
                const ScheduleSelection &schedule)
{
    return QStringLiteral("started (version %1): %2 (%3), %4.")
        .arg(version, port.name(), device, scheduleText(schedule));
}

QString deviceText(const Port &port, const QString &device)
{
    return QStringLiteral("%1 is %2: %3.").arg(port.name(), device, describeDevice(device));
}

QString holdingRule()
{
    return QStringLiteral("No frame is sent while the computer's clock is not known to be "
                          "synchronised (hold-unsynchronised = yes).");
}

QString realTimeGranted()
{
    return QStringLiteral("The time signal's sender runs at real-time priority (realtime = yes).");
}

QString realTimeRefused(const QString &why)
{
    // Both unit settings matter: LimitRTPRIO raises the limit on the priority, while
    // RestrictRealtime=yes would refuse real-time scheduling whatever that limit is.
    return QStringLiteral("Real-time priority was asked for but refused (%1); the time signal's "
                          "sender runs at normal priority. A service unit allows it with "
                          "LimitRTPRIO=1 and RestrictRealtime=no.")
        .arg(why);
}

QString statusLine(const LinkStatus &status, bool holding)
{
    const QString port = QStringLiteral("%1 (%2)").arg(status.port.name(), status.device);
    const auto time = [](const QDateTime &when) {
        return QLocale::c().toString(when.toLocalTime(), QStringLiteral("HH:mm:ss"));
    };
    QString text;
    // The order matters: a missing device is reported as awaited even if frames went out before.
    // The last frame counts only when it left through the present port, so a change of port does
    // not show the old time.
    if (status.goneSince.isValid())
        text = QStringLiteral("%1: awaited since %2").arg(port, time(status.goneSince));
    else if (status.lastFrame.isValid() && status.lastFramePort == status.port)
        text = QStringLiteral("%1: last frame %2").arg(port, time(status.lastFrame));
    else
        text = QStringLiteral("%1: no frame yet").arg(port);
    if (holding)
        text += QStringLiteral("; frames held, the clock is not known to be synchronised");
    return text;
}

QString portRefused()
{
    return QStringLiteral("Nothing can be sent while the port will not open: the service ends "
                          "with status 1 (run by systemd, it is started again after 10 s).");
}

QString stopping(int signalNumber, const Port &releasedPort)
{
    // stop() passes an empty Port when none was open, so a release is named only if one took
    // place.
    if (!releasedPort.isValid())
        return QStringLiteral("stopped by %1.").arg(signalName(signalNumber));
    return QStringLiteral("stopped by %1; %2 released.")
        .arg(signalName(signalNumber), releasedPort.name());
}

} // namespace ServiceMessage
