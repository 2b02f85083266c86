#include "alerts.h"
#include "core/clock.h"
#include "form1.h"

#include <QApplication>
#include <QPushButton>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ruduzude"));
    QApplication::setDesktopFileName(QStringLiteral("org.ruduzude.Ruduzude"));

    SystemClock clock;
    MessageBoxAlerts alerts;
    auto *window = new Form1({clock, alerts});
    // Closing the window destroys it with its timers and its port.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->Form_Load();
    window->show();
    window->Command1->setFocus();
    return app.exec();
}
