// Writes one key of the settings store again and again, as one more window would:
//   settings_writer KEY FIRST COUNT
// stores FIRST, FIRST + 1, ... (COUNT values) under KEY and ends with status 1 at the first
// write that fails, its description on standard error. Nobody else writes KEY, so before each
// write it must still hold the one before: status 3 when another writer undid it.
#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: settings_writer KEY FIRST COUNT\n");
        return 2;
    }
    const int first = args[2].toInt();
    const int count = args[3].toInt();
    SettingsStore store;
    for (int value = first; value < first + count; ++value) {
        if (value > first) {
            const QString held = store.ReadSetting(args[1], 0);
            if (held != QString::number(value - 1)) {
                std::fprintf(stderr, "lost: %s held %s after %d was written\n", qPrintable(args[1]),
                             qPrintable(held), value - 1);
                return 3;
            }
        }
        if (const Outcome failure = store.WriteSetting(args[1], QString::number(value))) {
            std::fprintf(stderr, "%s\n", qPrintable(failure->description));
            return 1;
        }
        // A window writes once per choice, never back to back: a writer that took the lock
        // again at once could keep the other one out past its wait on a slow disk.
        QThread::msleep(1);
    }
    return 0;
}
