#include "alerts.h"

#include <QApplication>
#include <QMessageBox>

void MessageBoxAlerts::warn(const QString &text)
{
    QApplication::beep();
    // The box has no title of its own: the title bar shows the program's name.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Ruduzude"), text, QMessageBox::Ok);
    box.exec();
}
