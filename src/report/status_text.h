#pragma once

#include "clock_sync.h"
#include "serial/port.h"

#include <QDateTime>
#include <QString>

#include <optional>

/// What the operator should know about the link to the clock, gathered from the port's
/// events, the sends and the clock-sync watch.
struct LinkStatus
{
    Port lastFramePort;  // the port that took the last frame
    QDateTime lastFrame; // when it did; invalid until a frame reached a port
    Port port;           // chosen now; none until one is
    QString device;      // the device behind it, as the operator looks for it
    QDateTime goneSince; // valid while the device is gone and awaited
    ClockSync clockSync = ClockSync::Synchronised;
    QDate clockTooEarly; // valid while the clock shows a year before 2000: the date it shows
};

/// "07:30:00, 15 Dec 2026": local time, English month, the same under every locale.
QString statusTimeText(const QDateTime &when);

/// "Last frame to COM3 at 07:30:00, 15 Dec 2026"
QString lastFrameText(const Port &port, const QDateTime &when);

/// "COM3 (/dev/ttyUSB2) is gone since ...; it will be reopened when it returns."
QString portGoneText(const Port &port, const QString &device, const QDateTime &since);

/// Log lines for the frames: the first after a port opened, a line that stopped taking them
/// (said once), and frames getting through again.
QString firstFrameText(const Port &port, const QDateTime &when);
QString frameNotTakenText(const Port &port, const QString &device);
QString framesAgainText(const Port &port, const QDateTime &when);

/// The line for a change of the clock's synchronisation. framesHeld words it for an owner that
/// sends no frame while the clock is not known to be synchronised.
QString clockSyncText(ClockSync state, bool framesHeld = false);

/// The line for a clock that shows a year the frame cannot carry, and for its end.
QString clockTooEarlyText(const QDate &shows);
QString clockSendableAgainText(const QDateTime &shows);

/// "Caught up the 03:00:00 send missed while the clock jumped from ... to ..."
QString catchUpText(const QDateTime &missed, const QDateTime &from, const QDateTime &to);

/// The line for the sender's timer: the kernel refused it (why), or it ticks again.
QString tickTimerText(bool precise, const QString &why);

/// The line said at start when TZ in the environment fixes the zone; empty when it is unset.
QString timeZoneSourceText(const std::optional<QString> &tz);

/// The time display's tooltip: one line per fact, most pressing first.
QString statusText(const LinkStatus &status);
