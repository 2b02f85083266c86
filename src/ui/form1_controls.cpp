// The main window's controls: places, sizes, fonts and colours.

#include "accessibility.h"
#include "form1.h"
#include "select_list.h"
#include "twips.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace {

constexpr int kLampNoticeMs = 59500;
constexpr int kButtonHeightAtStart = 795;
constexpr int kNoticeCoveredTwips = 30;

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
    return list;
}

QPushButton *makeButton(QWidget *parent, const QString &text, const QRect &rect)
{
    auto *button = new QPushButton(text, parent);
    button->setGeometry(rect);
    button->setFont(windowFont(8.25, true));
    // Enter presses the focused button, as Space does; no button is the window's default.
    button->setAutoDefault(true);
    return button;
}

const QColor kButtonGround(224, 224, 224);
const QColor kListGround(0, 255, 255);
const QColor kNoticeGround(0, 255, 0);
// Greyed entries of a disabled list: still over 3:1 on the cyan, whatever the desktop's colours.
const QColor kGreyedOnList(96, 96, 96);
// The entry under the cursor of an open list.
const QColor kListHighlight(0, 0, 128);

double luminance(const QColor &colour)
{
    auto channel = [](qreal c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The desktop's text colour where it reads on a ground of ours, else black or white: a dark
// theme's light text would vanish on the light grounds.
QString textColourOn(const QColor &ground, QPalette::ColorRole role)
{
    QColor text = QApplication::palette().color(QPalette::Active, role);
    if (contrast(text, ground) < 4.5)
        text = contrast(Qt::black, ground) >= contrast(Qt::white, ground) ? Qt::black : Qt::white;
    return text.name();
}

QString rgb(const QColor &colour)
{
    return colour.name();
}

void applyColours(Form1 &form)
{
    // The window's ground is the desktop's button face, as are the labels' surroundings.
    QPalette face = QApplication::palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    form.setPalette(face);

    // Flat, in their own grey, not in the style's gradient.
    const QString button =
        QStringLiteral("QPushButton { background-color: %1; color: %2;"
                       " border: 1px solid rgb(128, 128, 128); }"
                       "QPushButton:focus { border: 2px solid rgb(0, 0, 0); }"
                       "QPushButton:pressed { background-color: rgb(200, 200, 200); }")
            .arg(rgb(kButtonGround), textColourOn(kButtonGround, QPalette::ButtonText));
    form.Command1->setStyleSheet(button);
    form.HelpButton->setStyleSheet(button);

    // Flat, in the lists' own cyan: a partial style sheet would shade it with a gradient.
    const QString listText = textColourOn(kListGround, QPalette::Text);
    const QString list =
        QStringLiteral(
            "QComboBox { background-color: %1; color: %2; border: 1px solid rgb(128, 128, 128);"
            " padding: 0px 0px 0px 2px; }"
            "QComboBox:disabled { color: %3; }"
            "QComboBox:focus { border: 1px solid rgb(0, 0, 0); }"
            "QComboBox::drop-down { width: 13px; border-left: 1px solid rgb(128, 128, 128);"
            " background-color: rgb(224, 224, 224); }"
            "QComboBox::down-arrow { image: url(:/images/arrow.xpm); }"
            "QComboBox QAbstractItemView { background-color: %1; }"
            // The open list's entries are drawn for the box: styled here, or the style would
            // leave the entry under the cursor unmarked.
            "QComboBox::item { background-color: %1; color: %2; }"
            "QComboBox::item:selected { background-color: %4; color: %5; }")
            .arg(rgb(kListGround), listText, rgb(kGreyedOnList), rgb(kListHighlight),
                 textColourOn(kListHighlight, QPalette::HighlightedText));
    for (SelectList *each : {form.CommSel, form.UpdateRate, form.HourSet, form.MinuteSet})
        each->setStyleSheet(list);

    form.Message->setStyleSheet(
        QStringLiteral(
            "QLabel { background-color: %1; color: %2; border: 1px solid rgb(0, 0, 0); }")
            .arg(rgb(kNoticeGround), textColourOn(kNoticeGround, QPalette::ButtonText)));
}

class ColourKeeper : public QObject
{
public:
    explicit ColourKeeper(Form1 *form) : QObject(form), m_form(form) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_form && event->type() == QEvent::ApplicationPaletteChange)
            applyColours(*m_form);
        return false;
    }

private:
    Form1 *m_form;
};

// A held key is one press: Return and Enter click a focused button on every key repeat, and
// each click of UPDATE NOW sends a frame.
class OnePressPerPress : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool clicks = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                            key->key() == Qt::Key_Space || key->key() == Qt::Key_Select;
        return clicks && key->isAutoRepeat();
    }
};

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
    // Min = max size: no border drag, and no maximise where the window manager follows hints.
    setFixedSize(size());
    setFont(windowFont(8.25, false));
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
    Message = new NoticeLabel(QStringLiteral("TIME LOCK LAMP SHOULD BE LIT"), this);
    Message->setGeometry(twipsRect(4800, 720, 1695, 450));
    // While the notice is on, the shortened button covers the label's top 30 twips: the text
    // goes in the 420 below them.
    Message->setContentsMargins(0, twips(kNoticeCoveredTwips), 0, 0);
    Message->setAlignment(Qt::AlignCenter);
    Message->setWordWrap(true);
    Message->hide();

    Command1 = makeButton(this, QStringLiteral("UPDATE NOW"),
                          twipsRect(4800, 360, 1695, kButtonHeightAtStart));
    Command1->setToolTip(QStringLiteral("Update Master Clock Now"));
    Command1->installEventFilter(new OnePressPerPress(Command1));

    Label1 = makeLabel(this, QStringLiteral("COM Port #:"), twipsRect(1560, 990, 1695, 255),
                       Qt::AlignRight);
    QStringList ports;
    for (int n = 1; n <= 9; ++n)
        ports << Port::com(n).name();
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

    applyColours(*this);
    // Follows the desktop when its colours change while the program runs.
    installEventFilter(new ColourKeeper(this));

    // Screen readers name each list by its caption, not by the entry it shows.
    CommSel->setAccessibleName(QStringLiteral("COM Port"));
    UpdateRate->setAccessibleName(QStringLiteral("Update Every"));
    HourSet->setAccessibleName(QStringLiteral("Hour"));
    MinuteSet->setAccessibleName(QStringLiteral("Minute"));
    Label1->setBuddy(CommSel);
    Label2->setBuddy(UpdateRate);
    Label4->setBuddy(HourSet);
    Label5->setBuddy(MinuteSet);

    // As the window reads: top to bottom, left to right.
    setTabOrder(Command1, CommSel);
    setTabOrder(CommSel, HelpButton);
    setTabOrder(HelpButton, UpdateRate);
    setTabOrder(UpdateRate, HourSet);
    setTabOrder(HourSet, MinuteSet);
    setFocusProxy(Command1);

    Timer2 = new QTimer(this);
    Timer2->setInterval(kLampNoticeMs);
    // A coarse timer may be 5 % late: the notice must end before the next minute's send.
    Timer2->setTimerType(Qt::PreciseTimer);
}

// Some languages write the time in words ("23時59分59秒"): such a text gets a smaller font
// rather than losing both ends.
void Form1::fitTimeDisplay()
{
    constexpr qreal kSmallestPointSize = 5.0;
    QFont font = windowFont(9.75, true);
    // The border is drawn inside the label.
    const int room = TimeDis->contentsRect().width() - 2;
    while (font.pointSizeF() > kSmallestPointSize &&
           QFontMetrics(font).horizontalAdvance(TimeDis->text()) > room)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    if (font != TimeDis->font())
        TimeDis->setFont(font);
}
