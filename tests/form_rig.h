#pragma once

#include "fake_clock.h"
#include "form1.h"
#include "pty_pair.h"
#include "recording_alerts.h"
#include "settings_sandbox.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

/// A main window on a fake clock and a settings folder of its own, with pseudo-terminals
/// behind COM1 and COM3, no device behind the other numbers, and a terminal that will not open
/// behind COM4.
struct FormRig
{
    SettingsSandbox sandbox;
    PtyPair com1;
    PtyPair com3;
    PtyPair com4{PtyPair::Slave::Locked};
    QTemporaryDir dev;
    FakeClock clock{QDateTime(QDate(2024, 5, 6), QTime(10, 41, 58))};
    RecordingAlerts alerts;
    QStringList log;                               // the lines the window wrote for the journal
    ClockSync clockSync = ClockSync::Synchronised; // what the kernel is made to say
    std::unique_ptr<Form1> form;

    /// sysRoot stands in for /sys where the port list reads what is behind each port.
    explicit FormRig(const QLocale &locale = QLocale::c(),
                     const QString &sysRoot = QStringLiteral("/sys"))
    {
        DeviceResolver devices = [this](const Port &port) {
            const int n = port.comNumber();
            switch (n) {
            case 1:
                return com1.path();
            case 3:
                return com3.path();
            case 4:
                return com4.path();
            default:
                return dev.filePath(QStringLiteral("ttyUSB%1").arg(n - 1));
            }
        };
        // The test runs every tick itself.
        Form1Setup setup{clock,
                         alerts,
                         devices,
                         locale,
                         false,
                         [this](const QString &line) { log << line; },
                         [this] { return clockSync; }};
        setup.sysRoot = sysRoot;
        form = std::make_unique<Form1>(setup);
    }

    /// One tick at this time of the day, and what it reported shown in the window.
    void tickAt(const QTime &time)
    {
        clock.set(QDateTime(clock.now().date(), time));
        tickNow();
    }

    /// One tick at the clock as it stands, and what it reported shown in the window.
    void tickNow()
    {
        TimeSignalEngine *engine = form->engine();
        const quint64 before = engine->ticksRun();
        engine->tick();
        // The sender's count moves on only once what the tick reported has been posted here.
        const QDeadlineTimer deadline(10000);
        while (engine->ticksRun() == before && !deadline.hasExpired())
            QThread::usleep(100);
        if (engine->ticksRun() == before)
            qFatal("the time signal did not tick within 10 s");
        ticked = true;
        deliver();
    }

    /// Once a tick has run: waits until the time signal has done what it was asked, then lets
    /// the window show what it reported (a tick in the second ticked last changes nothing and
    /// comes after the rest). Before: what has been reported so far.
    void settle()
    {
        if (ticked)
            tickNow();
        else
            deliver();
    }

    /// Lets the window show what the time signal has reported so far.
    void deliver()
    {
        QCoreApplication::sendPostedEvents(form->engine(), QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(form->linkMonitor(), QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
    }

    bool ticked = false; // a first tick has run
};
