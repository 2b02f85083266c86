#include "form1.h"

#include "alerts.h"
#include "select_list.h"
#include "serial/device_info.h"
#include "settings/schedule_controls.h"
#include "settings/startup.h"
#include "twips.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kButtonHeightDuringNotice = 390;
constexpr int kButtonHeightAfterNotice = 920;
const QString kPortWillNotOpenText =
    QStringLiteral("The Port will not open. Try rebooting the computer.");

void setButtonHeight(QPushButton *button, int heightTwips)
{
    button->resize(button->width(), twips(heightTwips));
}

} // namespace

Form1::Form1(const Form1Setup &setup, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_alerts(setup.alerts), m_devices(setup.devices),
      m_log(QStringLiteral("ruduzude"), setup.log),
      m_engineThread(std::make_unique<TimeSignalThread>(
          TimeSignalSetup{setup.clock, setup.devices, setup.locale})),
      m_monitor(new LinkMonitor(engine(), {setup.clock, m_log, setup.clockSync}, this))
{
    MSComm1 = EnginePort(engine());
    createControls();
    wireEvents();
    showLinkStatus();
    showPortDevices();
    m_monitor->start();
    // The first tick comes when the window's events start to flow: after Form_Load has
    // opened the port and restored the rate, so that it can send.
    if (setup.startTicking)
        QTimer::singleShot(0, this, [this] { engine()->start(); });
}

// The time signal stops, and its port closes, before the controls it reports to go.
Form1::~Form1()
{
    m_engineThread.reset();
}

// Every event the window handles, in one place; nothing else is connected.
void Form1::wireEvents()
{
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(CommSel, &SelectList::entrySelected, this, &Form1::CommSel_Click);
    connect(UpdateRate, &SelectList::entrySelected, this, &Form1::UpdateRate_Click);
    connect(HourSet, &SelectList::entrySelected, this, &Form1::HourSet_Click);
    connect(MinuteSet, &SelectList::entrySelected, this, &Form1::MinuteSet_Click);
    connect(HelpButton, &QPushButton::clicked, this, &Form1::HelpButton_Click);
    connect(Timer2, &QTimer::timeout, this, &Form1::Timer2_Timer);
    // The time signal never waits for the window: what it reports comes through the event loop.
    connect(engine(), &TimeSignalEngine::frameWritten, this, &Form1::startLampNotice,
            Qt::QueuedConnection);
    connect(engine(), &TimeSignalEngine::ticked, this, &Form1::showTime, Qt::QueuedConnection);
    connect(m_monitor, &LinkMonitor::statusChanged, this, &Form1::showLinkStatus);
    connect(CommSel, &SelectList::aboutToShowPopup, this, &Form1::showPortDevices);
}

ScheduleSelection Form1::scheduleSelection() const
{
    return {UpdateRate->currentIndex(), MinuteSet->currentIndex(), HourSet->currentIndex()};
}

void Form1::showTime(const QString &timeNow)
{
    TimeDis->setText(timeNow);
}

// When the last frame went out, or since when the port is gone: no control of its own.
void Form1::showLinkStatus()
{
    TimeDis->setToolTip(m_monitor->text());
}

// Which adapter is behind each entry, looked up again whenever the list opens: adapters come
// and go, and their numbers follow plug order.
void Form1::showPortDevices()
{
    for (int entry = 0; entry < CommSel->count(); ++entry) {
        const QString device = m_devices(entry + 1);
        CommSel->setItemData(entry,
                             QStringLiteral("%1: %2, %3")
                                 .arg(comPortName(entry + 1), device, describeDevice(device)),
                             Qt::ToolTipRole);
    }
}

void Form1::Command1_Click()
{
    engine()->updateNow();
}

// The notice claims the clock got the time, so only a frame that was written starts it.
void Form1::startLampNotice()
{
    setButtonHeight(Command1, kButtonHeightDuringNotice);
    Message->show();
    Timer2->stop();
    Timer2->start();
}

void Form1::Timer2_Timer()
{
    Timer2->stop();
    Message->hide();
    setButtonHeight(Command1, kButtonHeightAfterNotice);
}

void Form1::reportPortFailure(const Outcome &outcome)
{
    if (!outcome)
        return;
    m_alerts.warn(outcome->number == CommError::kPortWillNotOpen ? kPortWillNotOpenText
                                                                 : outcome->description);
}

// Each step is tried whatever became of the one before; each failure gets its own box.
void Form1::CommSel_Click()
{
    CommNum = qint16(CommSel->currentIndex() + 1);
    const PortChoice choice = MSComm1.choose(CommNum);
    reportPortFailure(choice.close);
    reportPortFailure(choice.setPortNumber);
    reportPortFailure(choice.open);
    reportPortFailure(m_store.WriteSetting(SettingKey::kPort, QString::number(CommNum)));
}

void Form1::reportSaveFailure(const Outcome &outcome)
{
    if (!outcome)
        return;
    m_alerts.warn(QStringLiteral("Your choice is in use now, but it could not be saved and will "
                                 "not come back at the next start.\n\n%1")
                      .arg(outcome->description));
}

// Each picker's handler hands the schedule to the time signal first: the next tick reads it.
void Form1::UpdateRate_Click()
{
    engine()->setSchedule(scheduleSelection());
    ApplyUpdateRate();
    reportSaveFailure(
        m_store.WriteSetting(SettingKey::kRate, QString::number(UpdateRate->currentIndex())));
}

void Form1::HourSet_Click()
{
    engine()->setSchedule(scheduleSelection());
    reportSaveFailure(
        m_store.WriteSetting(SettingKey::kHour, QString::number(HourSet->currentIndex())));
}

void Form1::MinuteSet_Click()
{
    engine()->setSchedule(scheduleSelection());
    reportSaveFailure(
        m_store.WriteSetting(SettingKey::kMinute, QString::number(MinuteSet->currentIndex())));
}

void Form1::ApplyUpdateRate()
{
    const auto states = atControlStatesFor(UpdateRate->currentIndex());
    if (!states)
        return;
    const bool allOff = !states->hourSet && !states->minuteSet && !states->atLabel &&
                        !states->hourLabel && !states->minuteLabel;
    if (allOff) {
        DisableAtControls();
        return;
    }
    HourSet->setEnabled(states->hourSet);
    MinuteSet->setEnabled(states->minuteSet);
    Label3->setEnabled(states->atLabel);
    Label4->setEnabled(states->hourLabel);
    Label5->setEnabled(states->minuteLabel);
}

void Form1::DisableAtControls()
{
    MinuteSet->setEnabled(false);
    HourSet->setEnabled(false);
    Label3->setEnabled(false);
    Label4->setEnabled(false);
    Label5->setEnabled(false);
}

void Form1::restoreList(SelectList *list, const QString &key)
{
    const ListReading reading = readListIndex(m_store, key, list->count());
    if (const auto *failure = std::get_if<Failure>(&reading)) {
        m_alerts.warn(failure->description);
        return;
    }
    // Runs the list's handler, exactly as the operator's choice would.
    list->setCurrentIndex(std::get<int>(reading));
}

void Form1::Form_Load()
{
    if (const Outcome problem = m_store.problem())
        m_alerts.warn(problem->description);
    const Int16Reading port = readPortNumber(m_store);
    if (const auto *failure = std::get_if<Failure>(&port))
        m_alerts.warn(failure->description);
    else
        CommNum = std::get<qint16>(port);

    if (isListedPort(CommNum))
        CommSel->setCurrentIndex(CommNum - 1);

    restoreList(UpdateRate, SettingKey::kRate);
    restoreList(HourSet, SettingKey::kHour);
    restoreList(MinuteSet, SettingKey::kMinute);
    ApplyUpdateRate();
}

void Form1::HelpButton_Click()
{
    if (!m_help) {
        m_help = new Form2();
        m_help->show();
    }
    m_help->raise();
    m_help->activateWindow();
}
