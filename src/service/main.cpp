/*
 * Runs the service process from start to exit status. Settings come from the file given with
 * --config or, without that option, from the saved ones opened read-only; a ServiceRunner then
 * works inside Qt's event loop until a stop signal or cannotSend ends it. Both signals are
 * connected before the runner starts. The process ends with kConfigFaultStatus for a config file
 * that cannot be used, 1 when the start fails or the runner reports cannotSend, and 0 after a
 * requested stop.
 */
#include "process/event_log.h"
#include "process/standard_streams.h"
#include "process/stop_signals.h"
#include "service_config.h"
#include "service_runner.h"
#include "settings/settings_store.h"
#include "timesignal/clock.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    prepareStandardStreams();
    // No QGuiApplication: the service must run with no display and no platform plugin.
    QCoreApplication app(argc, argv);
    // First, so that a stop in the first moments is already a clean one.
    StopSignals stops;
    // Set before the parser and the log are used: --version prints both, and the log is given the
    // name.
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
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Reads port and schedule from <file> (key = value lines; see "
                       "ruduzude-service(1)) instead of the window's saved choices."),
        QStringLiteral("file"));
    parser.addOption(configOption);
    const QCommandLineOption realTimeOption(
        QStringLiteral("realtime"),
        QStringLiteral("Asks for real-time priority for the thread that sends the frames (as "
                       "\"realtime = yes\" in the config file); the log says whether it was "
                       "given."));
    parser.addOption(realTimeOption);
    // Ends the process itself for --help, --version or an unknown option, so nothing below runs
    // then.
    parser.process(app);

    const EventLog log(QCoreApplication::applicationName(), EventLog::standardError(),
                       EventLog::standardErrorIsJournal());
    std::optional<ServiceConfig> config;
    if (parser.isSet(configOption)) {
        const ServiceConfigReading reading = readServiceConfig(parser.value(configOption));
        if (!reading.config) {
            log.write(reading.error, EventLog::Level::Error);
            return kConfigFaultStatus;
        }
        // Copied out, because reading ends with this block.
        config = reading.config;
    }

    // Clock, log and setup are declared before runner, so they are destroyed after it.
    SystemClock clock;
    ServiceSetup setup{clock, log};
    // Either place can ask for it; "realtime = no" in the file does not cancel the option.
    setup.realTime = parser.isSet(realTimeOption) || (config && config->realTime);
    ServiceRunner runner(setup);
    QObject::connect(&stops, &StopSignals::stopRequested, &runner, [&runner](int signalNumber) {
        runner.stop(signalNumber);
        QCoreApplication::quit();
    });
    QObject::connect(&runner, &ServiceRunner::cannotSend, &app, [] { QCoreApplication::exit(1); });
    const bool started = config ? runner.start(*config)
                                : runner.start(SettingsStore(SettingsStore::Access::ReadOnly));
    if (!started)
        return 1;
    return QCoreApplication::exec();
}
