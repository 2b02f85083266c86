#include "core/clock.h"
#include "core/event_log.h"
#include "core/standard_streams.h"
#include "core/stop_signals.h"
#include "service_runner.h"
#include "settings/settings_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    prepareStandardStreams();
    // No QGuiApplication: the service must run with no display and no platform plugin.
    QCoreApplication app(argc, argv);
    // First, so that a stop in the first moments is already a clean one.
    StopSignals stops;
    QCoreApplication::setApplicationName(QStringLiteral("ruduzude-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RUDUZUDE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps a master clock set from this computer's clock, with no window: "
                       "sends the time frame on the port and schedule saved by the Ruduzude "
                       "window, reopens the port when its device returns, and writes one line "
                       "per event to standard error. It never changes the saved choices."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    const EventLog log(QCoreApplication::applicationName());
    SystemClock clock;
    ServiceRunner runner({clock, log});
    QObject::connect(&stops, &StopSignals::stopRequested, &runner, [&runner](int signalNumber) {
        runner.stop(signalNumber);
        QCoreApplication::quit();
    });
    QObject::connect(&runner, &ServiceRunner::cannotSend, &app, [] { QCoreApplication::exit(1); });
    if (!runner.start(SettingsStore(SettingsStore::Access::ReadOnly)))
        return 1;
    return QCoreApplication::exec();
}
