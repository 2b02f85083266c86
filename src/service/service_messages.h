#pragma once

#include "base/failure.h"
#include "report/status_text.h"
#include "settings/stored_choices.h"
#include "timesignal/schedule.h"

#include <QDateTime>
#include <QString>

/// The service's own log lines; the shared ones are in report/status_text.h.
namespace ServiceMessage {

/// "every second", "every hour at minute 30", "every day at 07:30".
QString scheduleText(const ScheduleSelection &schedule);

/// Why these choices can never send a frame, or an empty text when they can.
QString nothingToSend(const StoredChoices &choices);

/// The settings file is there but cannot be used: the service ends rather than guess a port.
QString unusableSettings();

QString started(const QString &version, const Port &port, const QString &device,
                const ScheduleSelection &schedule);
/// "COM3 is /dev/ttyUSB2: FTDI FT232R USB UART, serial A10K3ZQ1 (...)": which adapter it is.
QString deviceText(const Port &port, const QString &device);
/// Said at start when frames are held while the computer's clock is not synchronised.
QString holdingRule();
/// Real-time priority, asked for by the administrator, was given to the sender, or refused.
QString realTimeGranted();
QString realTimeRefused(const QString &why);
/// For the service manager's status: "COM3 (/dev/ttyUSB2): last frame 07:30:00".
QString statusLine(const LinkStatus &status, bool holding);
/// The port will not open for another reason than a missing device: the service ends.
QString portRefused();
/// releasedPort: the port that was open until now; none (Port()) when none was.
QString stopping(int signalNumber, const Port &releasedPort);

} // namespace ServiceMessage
