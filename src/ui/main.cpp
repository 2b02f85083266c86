#include "alerts.h"
#include "core/clock.h"
#include "core/standard_streams.h"
#include "core/stop_signals.h"
#include "form1.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>

int main(int argc, char *argv[])
{
    prepareStandardStreams();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ruduzude"));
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

    SystemClock clock;
    MessageBoxAlerts alerts;
    QPointer<Form1> window = new Form1({clock, alerts});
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
