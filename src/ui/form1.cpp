#include "form1.h"

#include "alerts.h"
#include "core/tick_source.h"
#include "select_list.h"
#include "settings/schedule_controls.h"
#include "settings/startup.h"
#include "twips.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kLampNoticeMs = 59500;
constexpr int kButtonHeightAtStart = 795;
constexpr int kButtonHeightDuringNotice = 390;
constexpr int kButtonHeightAfterNotice = 920;
const QString kPortWillNotOpenText =
    QStringLiteral("The Port will not open. Try rebooting the computer.");

// "MS Sans Serif" where the machine has it, otherwise the desktop's sans-serif.
QFont windowFont(qreal pointSize, bool bold)
{
    static const QString family =
        QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))
            ? QStringLiteral("MS Sans Serif")
            : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QLabel *makeLabel(QWidget *parent, const QString &text, const QRect &rect, Qt::Alignment align)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(rect);
    label->setFont(windowFont(8.25, true));
    label->setAlignment(align | Qt::AlignTop);
    return label;
}

SelectList *makeList(QWidget *parent, const QStringList &entries, const QRect &rect,
                     const QString &toolTip)
{
    auto *list = new SelectList(parent);
    list->addItems(entries);
    list->setCurrentIndex(-1);
    list->setGeometry(rect);
    list->setFont(windowFont(8.25, true));
    list->setToolTip(toolTip);
    list->setMaxVisibleItems(8);
    // Flat, in the list's own cyan: a partial style sheet would shade it with a gradient.
    list->setStyleSheet(QStringLiteral(
        "QComboBox { background-color: rgb(0, 255, 255); border: 1px solid rgb(128, 128, 128);"
        " padding: 0px 0px 0px 2px; }"
        "QComboBox:focus { border: 1px solid rgb(0, 0, 0); }"
        "QComboBox::drop-down { width: 13px; border-left: 1px solid rgb(128, 128, 128);"
        " background-color: rgb(224, 224, 224); }"
        "QComboBox::down-arrow { image: url(:/images/arrow.xpm); }"
        "QComboBox QAbstractItemView { background-color: rgb(0, 255, 255);"
        " selection-background-color: palette(highlight); }"));
    return list;
}

QPushButton *makeButton(QWidget *parent, const QString &text, const QRect &rect)
{
    auto *button = new QPushButton(text, parent);
    button->setGeometry(rect);
    button->setFont(windowFont(8.25, true));
    button->setAutoDefault(false);
    // Drawn flat in their own grey, not in the style's gradient.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(224, 224, 224); color: palette(button-text);"
        " border: 1px solid rgb(128, 128, 128); }"
        "QPushButton:focus { border: 2px solid rgb(0, 0, 0); }"
        "QPushButton:pressed { background-color: rgb(200, 200, 200); }"));
    return button;
}

QStringList twoDigitEntries(int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    return entries;
}

void setButtonHeight(QPushButton *button, int heightTwips)
{
    button->resize(button->width(), twips(heightTwips));
}

} // namespace

Form1::Form1(const Form1Setup &setup, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      MSComm1(setup.devices), m_alerts(setup.alerts), m_signal(setup.clock, MSComm1, setup.locale)
{
    setWindowTitle(QStringLiteral("RuduzUDE Interface"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/ruduzude-16.xpm"));
    icon.addFile(QStringLiteral(":/icons/ruduzude-32.xpm"));
    setWindowIcon(icon);
    setGeometry(twipsRect(60, 345, 6705, 2160));
    setFont(windowFont(8.25, false));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    createControls();
    wireEvents();
    Timer3->start();
}

Form1::~Form1() = default;

void Form1::createControls()
{
    Image1 = new QLabel(this);
    Image1->setGeometry(twipsRect(240, 120, 1200, 900));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/logo.xpm")));

    TimeDis = new QLabel(this);
    TimeDis->setGeometry(twipsRect(1800, 360, 2535, 350));
    TimeDis->setFont(windowFont(9.75, true));
    TimeDis->setAlignment(Qt::AlignCenter);
    TimeDis->setStyleSheet(
        QStringLiteral("QLabel { background-color: rgb(0, 0, 0); color: rgb(255, 255, 0);"
                       " border: 1px solid rgb(96, 96, 96); }"));

    // Made before the button, so the button lies over it where the two meet.
    Message = new QLabel(QStringLiteral("TIME LOCK LAMP SHOULD BE LIT"), this);
    Message->setGeometry(twipsRect(4800, 720, 1695, 450));
    Message->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    Message->setWordWrap(true);
    Message->setStyleSheet(
        QStringLiteral("QLabel { background-color: rgb(0, 255, 0); color: palette(button-text);"
                       " border: 1px solid rgb(0, 0, 0); }"));
    Message->hide();

    Command1 = makeButton(this, QStringLiteral("UPDATE NOW"),
                          twipsRect(4800, 360, 1695, kButtonHeightAtStart));
    Command1->setToolTip(QStringLiteral("Update Master Clock Now"));

    Label1 = makeLabel(this, QStringLiteral("COM Port #:"), twipsRect(1560, 990, 1695, 255),
                       Qt::AlignRight);
    QStringList ports;
    for (int n = 1; n <= 9; ++n)
        ports << comPortName(n);
    CommSel = makeList(this, ports, twipsRect(3360, 960, 975, 315),
                       QStringLiteral("Set the COM port# assigned by the USB driver"));

    HelpButton = makeButton(this, QStringLiteral("HELP"), twipsRect(360, 1440, 855, 495));

    const QString rateTip = QStringLiteral("Set update interval");
    Label2 = makeLabel(this, QStringLiteral("Update Every:"), twipsRect(1800, 1470, 1455, 255),
                       Qt::AlignRight);
    UpdateRate = makeList(this,
                          {QStringLiteral("Second"), QStringLiteral("Minute"),
                           QStringLiteral("Hour"), QStringLiteral("Day")},
                          twipsRect(3360, 1440, 975, 315), rateTip);
    Label3 =
        makeLabel(this, QStringLiteral("At:"), twipsRect(4320, 1470, 375, 255), Qt::AlignRight);
    HourSet = makeList(this, twoDigitEntries(24), twipsRect(4800, 1440, 735, 315), rateTip);
    MinuteSet = makeList(this, twoDigitEntries(60), twipsRect(5760, 1440, 735, 315), rateTip);
    Label4 =
        makeLabel(this, QStringLiteral("Hour"), twipsRect(4800, 1800, 735, 255), Qt::AlignHCenter);
    Label5 = makeLabel(this, QStringLiteral("Minute"), twipsRect(5640, 1800, 975, 255),
                       Qt::AlignHCenter);

    setTabOrder(Command1, MinuteSet);
    setTabOrder(MinuteSet, HourSet);
    setTabOrder(HourSet, UpdateRate);
    setTabOrder(UpdateRate, CommSel);
    setTabOrder(CommSel, HelpButton);
    setFocusProxy(Command1);

    Timer3 = new TickSource(this);
    Timer2 = new QTimer(this);
    Timer2->setInterval(kLampNoticeMs);
    // A coarse timer may be 5 % late: the notice must end before the next minute's send.
    Timer2->setTimerType(Qt::PreciseTimer);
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
    connect(Timer3, &TickSource::tick, this, &Form1::Timer3_Timer);
    connect(Timer2, &QTimer::timeout, this, &Form1::Timer2_Timer);
}

ScheduleSelection Form1::scheduleSelection() const
{
    return {UpdateRate->currentIndex(), MinuteSet->currentIndex(), HourSet->currentIndex()};
}

void Form1::Timer3_Timer()
{
    const TickDecision decision = m_signal.tick(scheduleSelection());
    if (!decision.changed)
        return;
    if (decision.scheduledSend)
        SendTimeFrame();
    if (decision.forcedSend)
        SendTimeFrame();
    TimeDis->setText(m_signal.TimeNow());
}

void Form1::Command1_Click()
{
    m_signal.requestUpdate();
    SendTimeFrame();
}

void Form1::SendTimeFrame()
{
    // The notice claims the clock got the time, so a frame that was not written leaves it alone.
    if (!m_signal.writeFrame())
        return;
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
    if (MSComm1.isOpen())
        reportPortFailure(MSComm1.close());
    reportPortFailure(MSComm1.setPortNumber(CommNum));
    reportPortFailure(MSComm1.open());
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

void Form1::UpdateRate_Click()
{
    ApplyUpdateRate();
    reportSaveFailure(
        m_store.WriteSetting(SettingKey::kRate, QString::number(UpdateRate->currentIndex())));
}

void Form1::HourSet_Click()
{
    reportSaveFailure(
        m_store.WriteSetting(SettingKey::kHour, QString::number(HourSet->currentIndex())));
}

void Form1::MinuteSet_Click()
{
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
