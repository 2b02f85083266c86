#include "service_messages.h"

#include "core/status_text.h"
#include "serial/device_map.h"

#include <csignal>

namespace ServiceMessage {

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString signalName(int signalNumber)
{
    switch (signalNumber) {
#ifdef Q_OS_UNIX
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

} // namespace

QString scheduleText(const ScheduleSelection &schedule)
{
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
    if (choices.port == 0) {
        if (choices.storedPort == 0)
            return QStringLiteral("No port to send to: the saved setting \"%1\" names none.")
                       .arg(SettingKey::kPort) +
                   tail;
        return QStringLiteral("No port to send to: the saved setting \"%1\" holds %2, and only "
                              "1 to 9 (COM1 to COM9) can be used.")
                   .arg(SettingKey::kPort)
                   .arg(choices.storedPort) +
               tail;
    }
    const ScheduleSelection &s = choices.schedule;
    if (s.rate < RateSecond || s.rate > RateDay)
        return QStringLiteral("No update rate to follow: the saved setting \"%1\" names none.")
                   .arg(SettingKey::kRate) +
               tail;
    if (s.rate == RateHour && s.minute < 0)
        return QStringLiteral("The update rate \"Hour\" needs a minute, and the saved setting "
                              "\"%1\" names none.")
                   .arg(SettingKey::kMinute) +
               tail;
    if (s.rate == RateDay && (s.hour < 0 || s.minute < 0))
        return QStringLiteral("The update rate \"Day\" needs an hour and a minute, and the saved "
                              "settings \"%1\" and \"%2\" do not name both.")
                   .arg(SettingKey::kHour, SettingKey::kMinute) +
               tail;
    return {};
}

QString started(const QString &version, int port, const QString &device,
                const ScheduleSelection &schedule)
{
    return QStringLiteral("started (version %1): %2 (%3), %4.")
        .arg(version, comPortName(port), device, scheduleText(schedule));
}

QString opened(int port, const QString &device)
{
    return QStringLiteral("%1 (%2) is open.").arg(comPortName(port), device);
}

QString back(int port, const QString &device)
{
    return QStringLiteral("%1 (%2) is back and open again; sending goes on.")
        .arg(comPortName(port), device);
}

QString gone(int port, const QString &device)
{
    return QStringLiteral("%1 (%2) is gone; it will be reopened when it returns.")
        .arg(comPortName(port), device);
}

QString openFailed(const Failure &failure, bool waitForDevice)
{
    if (waitForDevice)
        return failure.description +
               QStringLiteral(" The service waits and opens it when it appears.");
    return failure.description + QStringLiteral(" The service tries again every few seconds.");
}

QString firstFrame(int port, const QDateTime &when)
{
    return QStringLiteral("First frame to %1 at %2.").arg(comPortName(port), statusTimeText(when));
}

QString frameNotWritten(int port, const QString &device)
{
    return QStringLiteral("A frame did not reach %1 (%2): the device did not take it. Frames "
                          "go on being tried; the next line says when one gets through.")
        .arg(comPortName(port), device);
}

QString framesAgain(int port, const QDateTime &when)
{
    return QStringLiteral("Frames reach %1 again since %2.")
        .arg(comPortName(port), statusTimeText(when));
}

QString stopping(int signalNumber, int releasedPort)
{
    if (releasedPort == 0)
        return QStringLiteral("stopped by %1.").arg(signalName(signalNumber));
    return QStringLiteral("stopped by %1; %2 released.")
        .arg(signalName(signalNumber), comPortName(releasedPort));
}

} // namespace ServiceMessage
