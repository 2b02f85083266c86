// The main window's controls: places, sizes, fonts and colours.

#include "form1.h"
#include "select_list.h"
#include "twips.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kLampNoticeMs = 59500;
constexpr int kButtonHeightAtStart = 795;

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

} // namespace

void Form1::createControls()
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

    Timer2 = new QTimer(this);
    Timer2->setInterval(kLampNoticeMs);
    // A coarse timer may be 5 % late: the notice must end before the next minute's send.
    Timer2->setTimerType(Qt::PreciseTimer);
}
