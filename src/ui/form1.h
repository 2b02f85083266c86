#pragma once

// Control, handler and variable names follow the program's design (Form1, Command1,
// Timer2_Timer, CommNum, ...) so that each can be found by the name the design gives it.

#include "form2.h"
#include "process/event_log.h"
#include "report/link_monitor.h"
#include "serial/device_map.h"
#include "settings/settings_store.h"
#include "settings/stored_choices.h"
#include "timesignal/clock.h"
#include "timesignal/schedule.h"
#include "timesignal/time_signal_engine.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class Alerts;

class QLabel;
class QPushButton;
class QTimer;
class SelectList;

/// What the main window needs from outside; tests pass their own.
struct Form1Setup
{
    const Clock &clock;
    Alerts &alerts;
    DeviceResolver devices = systemDevice;
    QLocale locale = QLocale::system();
    bool startTicking = true; // false: a test runs each tick itself
    EventLog::Sink log = EventLog::standardError();
    ClockSyncWatch::Probe clockSync = kernelClockSync;
    QString sysRoot = QStringLiteral("/sys"); // where the port list reads what is behind a port
};

class Form1 : public QWidget
{
    Q_OBJECT
public:
    explicit Form1(const Form1Setup &setup, QWidget *parent = nullptr);
    ~Form1() override;

    /// Restores the stored choices; runs once, before the window is first shown.
    void Form_Load();

    // Handlers, wired in wireEvents().
    void Command1_Click();
    void CommSel_Click();
    void UpdateRate_Click();
    void HourSet_Click();
    void MinuteSet_Click();
    void HelpButton_Click();
    void Timer2_Timer();

    // Controls.
    QLabel *Image1;
    QLabel *TimeDis;
    QLabel *Message;
    QPushButton *Command1;
    QLabel *Label1;
    SelectList *CommSel;
    QPushButton *HelpButton;
    QLabel *Label2;
    SelectList *UpdateRate;
    QLabel *Label3;
    SelectList *HourSet;
    SelectList *MinuteSet;
    QLabel *Label4;
    QLabel *Label5;
    QTimer *Timer2;
    // No control stands for the design's serial component and tick timer: the time signal
    // does their work, its port manager on this thread, its sender on a thread of its own.

    qint16 CommNum = 0;
    TimeSignalEngine *engine() const { return m_engine.get(); }
    Form2 *helpWindow() const { return m_help; }
    LinkMonitor *linkMonitor() const { return m_monitor; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void wireTimeSignal();
    void fitTimeDisplay();
    void wireEvents();
    void showTime(const QString &timeNow);
    void showLinkStatus();
    void showPortDevices();
    void startLampNotice();
    void endLampNoticeWithoutPort(const PortEvent &event);
    void ApplyUpdateRate();
    void DisableAtControls();
    ScheduleSelection scheduleSelection() const;
    void startClockEarly();
    void warn(const QString &text);
    void reportPortFailure(const Outcome &outcome);
    void reportSaveFailure(const Outcome &outcome);
    void restoreList(SelectList *list, const std::optional<Failure> &failure, int index);

    Alerts &m_alerts;
    bool m_holdBoxes = false;
    QStringList m_heldBoxes;
    struct EarlyChoice
    {
        Port port;
        PortChoice choice;
    };
    std::optional<EarlyChoice> m_earlyChoice;
    std::optional<StoredChoices> m_earlyStored; // what the clock started with; read once
    DeviceResolver m_devices;
    QString m_sysRoot;
    SettingsStore m_store;
    EventLog m_log;
    std::unique_ptr<TimeSignalEngine> m_engine;
    LinkMonitor *m_monitor;
    QPointer<Form2> m_help;
};
