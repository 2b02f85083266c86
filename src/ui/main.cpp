#include "alerts.h"
#include "form1.h"
#include "process/event_log.h"
#include "process/standard_streams.h"
#include "process/stop_signals.h"
#include "single_instance.h"
#include "timesignal/clock.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPointer>
#include <QPushButton>

namespace {

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Keeps a master clock set from this computer's clock: sends the time "
                       "frame on the chosen port and schedule. A second start brings the "
                       "running window to the front."));
    parser.addHelpOption();
    parser.addVersionOption();
}

// --help and --version are answered before any display is needed. An ordinary launch has no
// arguments and goes straight on: the first frame waits for nothing.
void answerInformationOptions(int argc, char *argv[])
{
    if (argc < 2)
        return;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ruduzude"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RUDUZUDE_VERSION));
    QCommandLineParser parser;
    addOptions(parser);
    // The toolkit's own options (-platform, -style, ...) are read once the window's
    // application exists.
    if (!parser.parse(QCoreApplication::arguments()))
        return;
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

} // namespace

int main(int argc, char *argv[])
{
    prepareStandardStreams();
    answerInformationOptions(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ruduzude"));
    QApplication::setApplicationVersion(QStringLiteral(RUDUZUDE_VERSION));
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);
    QApplication::setDesktopFileName(QStringLiteral("org.ruduzude.Ruduzude"));

    // A stop by the session, the service manager or Ctrl+C closes the windows as the operator
    // would, so the port is released; also while a warning box waits at start-up.
    StopSignals stopSignals;
    bool stopRequested = false;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [&stopRequested] {
        stopRequested = true;
        QApplication::closeAllWindows();
        // exit(), not quit(): it also holds when no event loop runs yet, and any box still to
        // come returns at once.
        QCoreApplication::exit(0);
    });

    // A second start hands over to the running window before it touches the port.
    SingleInstance instance(SettingsStore().location());
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::HandedOver)
        return 0;
    if (claim == SingleInstance::Claim::Unguarded)
        EventLog(QStringLiteral("ruduzude"))
            .write(QStringLiteral("No guard against a second window: %1; a second start opens "
                                  "a second window.")
                       .arg(instance.unguardedReason()),
                   EventLog::Level::Warning);

    SystemClock clock;
    MessageBoxAlerts alerts;
    QPointer<Form1> window = new Form1({clock, alerts});
    QObject::connect(&instance, &SingleInstance::activationRequested, window,
                     [window](const QString &token) {
                         // On Wayland only the desktop's token lets a window come forward; Qt's
                         // platform plugin takes it from the environment at the next activation.
                         if (!token.isEmpty())
                             qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
                         // A box waiting at start-up comes forward instead of the window.
                         QWidget *front = QApplication::activeModalWidget();
                         if (!front)
                             front = window;
                         front->setWindowState(front->windowState() & ~Qt::WindowMinimized);
                         front->show();
                         front->raise();
                         front->activateWindow();
                     });
    // Closing the window destroys it with its timers and its port.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->Form_Load();
    int status = 0;
    if (!stopRequested) {
        window->show();
        window->Command1->setFocus();
        status = app.exec();
    }
    // Gone already when it was closed inside the event loop.
    delete window.data();
    return status;
}
