#include "form1.h"

#include "accessibility.h"
#include "alerts.h"
#include "schedule_controls.h"
#include "select_list.h"
#include "serial/device_info.h"
#include "twips.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <utility>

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
      m_alerts(setup.alerts), m_devices(setup.devices), m_sysRoot(setup.sysRoot),
      m_log(QStringLiteral("ruduzude"), setup.log),
      m_engine(
          std::make_unique<TimeSignalEngine>(TimeSignalSetup{.clock = setup.clock,
                                                             .devices = setup.devices,
                                                             .locale = setup.locale,
                                                             .audience = PortAudience::Window})),
      m_monitor(new LinkMonitor(engine(), {setup.clock, m_log, setup.clockSync}, this))
{
    installAccessibility();
    wireTimeSignal();
    if (setup.startTicking)
        startClockEarly();
    createControls();
    wireEvents();
    showLinkStatus();
    showPortDevices();
    m_monitor->start();
}

// The clock comes before the controls (their fonts alone take tens of milliseconds) and before
// any start-up box: the stored port opens and the first tick sends at once. Form_Load's restore
// then takes this port choice as its own instead of opening the port a second time.
void Form1::startClockEarly()
{
    m_earlyStored = readStoredChoices(m_store);
    engine()->setSchedule(m_earlyStored->schedule);
    if (m_earlyStored->port != 0) {
        const Port port = Port::com(m_earlyStored->port);
        m_earlyChoice = EarlyChoice{port, engine()->choosePort(port)};
    }
    engine()->start();
}

// At start-up a box waits for the operator but the clock does not: it is shown once the
// choices are restored and the tick runs.
void Form1::warn(const QString &text)
{
    if (m_holdBoxes)
        m_heldBoxes << text;
    else
        m_alerts.warn(text);
}

// The time signal stops, and its port closes, before the controls it reports to go.
Form1::~Form1()
{
    m_engine.reset();
}

// What the time signal reports comes through the event loop, so it never waits for the window.
// Wired before the tick starts, which is before the controls exist.
void Form1::wireTimeSignal()
{
    connect(engine(), &TimeSignalEngine::frameWritten, this, &Form1::startLampNotice);
    connect(engine(), &TimeSignalEngine::ticked, this, &Form1::showTime);
    connect(engine(), &TimeSignalEngine::portEvent, this, &Form1::endLampNoticeWithoutPort);
}

// Every event of the controls, in one place; nothing else is connected.
void Form1::wireEvents()
{
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(CommSel, &SelectList::entrySelected, this, &Form1::CommSel_Click);
    connect(UpdateRate, &SelectList::entrySelected, this, &Form1::UpdateRate_Click);
    connect(HourSet, &SelectList::entrySelected, this, &Form1::HourSet_Click);
    connect(MinuteSet, &SelectList::entrySelected, this, &Form1::MinuteSet_Click);
    connect(HelpButton, &QPushButton::clicked, this, &Form1::HelpButton_Click);
    connect(Timer2, &QTimer::timeout, this, &Form1::Timer2_Timer);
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
    fitTimeDisplay();
}

// Closing the main window ends the program: the help window goes with it.
void Form1::closeEvent(QCloseEvent *event)
{
    if (m_help)
        m_help->close();
    QWidget::closeEvent(event);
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
        const Port port = Port::com(entry + 1);
        const QString device = m_devices(port);
        CommSel->setItemData(entry,
                             QStringLiteral("%1: %2, %3")
                                 .arg(port.name(), device, describeDevice(device, m_sysRoot)),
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
    const bool appears = Message->isHidden();
    Message->show();
    if (appears)
        announceNotice(Message);
    Timer2->stop();
    Timer2->start();
}

// The notice claims the clock got the time: with no port open nothing reaches it. A frame
// written to a port since closed is not reported, so none relights it.
void Form1::endLampNoticeWithoutPort(const PortEvent &event)
{
    const bool portOpen =
        event.kind == PortEvent::Kind::Opened || event.kind == PortEvent::Kind::Back;
    if (!portOpen && !Message->isHidden())
        Timer2_Timer();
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
    warn(outcome->number == CommError::kPortWillNotOpen ? kPortWillNotOpenText
                                                        : outcome->description);
}

// Each step is tried whatever became of the one before; each failure gets its own box.
void Form1::CommSel_Click()
{
    CommNum = qint16(CommSel->currentIndex() + 1);
    const Port port = Port::com(CommNum);
    const bool restoringEarlyChoice = m_holdBoxes && m_earlyChoice && m_earlyChoice->port == port;
    const PortChoice choice =
        restoringEarlyChoice ? m_earlyChoice->choice : engine()->choosePort(port);
    m_earlyChoice.reset();
    reportPortFailure(choice.close);
    reportPortFailure(choice.setPort);
    reportPortFailure(choice.open);
    reportPortFailure(m_store.WriteSetting(SettingKey::kPort, QString::number(CommNum)));
}

void Form1::reportSaveFailure(const Outcome &outcome)
{
    if (!outcome)
        return;
    warn(QStringLiteral("Your choice is in use now, but it could not be saved and will "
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

void Form1::restoreList(SelectList *list, const std::optional<Failure> &failure, int index)
{
    if (failure) {
        warn(failure->description);
        return;
    }
    // Runs the list's handler, exactly as the operator's choice would.
    list->setCurrentIndex(index);
}

void Form1::Form_Load()
{
    m_holdBoxes = true;
    if (const Outcome problem = m_store.problem())
        warn(problem->description);
    // The clock started with these; read now when it did not start.
    const std::optional<StoredChoices> early = std::exchange(m_earlyStored, std::nullopt);
    const StoredChoices stored = early ? *early : readStoredChoices(m_store);
    if (stored.portFailure)
        warn(stored.portFailure->description);
    else
        CommNum = qint16(stored.storedPort);

    if (stored.port != 0)
        CommSel->setCurrentIndex(stored.port - 1);

    restoreList(UpdateRate, stored.rateFailure, stored.schedule.rate);
    restoreList(HourSet, stored.hourFailure, stored.schedule.hour);
    restoreList(MinuteSet, stored.minuteFailure, stored.schedule.minute);
    ApplyUpdateRate();

    m_holdBoxes = false;
    m_earlyChoice.reset();
    // In the order they arose.
    for (const QString &text : std::exchange(m_heldBoxes, {}))
        m_alerts.warn(text);
}

void Form1::HelpButton_Click()
{
    if (!m_help) {
        m_help = new Form2();
        m_help->show();
    } else if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // A Wayland client may not raise itself: a window mapped anew comes to the front.
        m_help->hide();
        m_help->show();
    }
    m_help->raise();
    m_help->activateWindow();
}
