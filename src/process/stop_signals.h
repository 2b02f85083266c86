#pragma once

#include <QObject>

class QSocketNotifier;

/// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal raised by the event loop, so that a stop
/// by the session, the service manager or Ctrl+C runs the same clean-up as a normal close.
/// One instance at a time; its destructor gives the signals back their default action, or,
/// once a stop was asked for, leaves them ignored until the process ends.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    bool m_stopping = false;
};
