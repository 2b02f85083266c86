#pragma once

#include "comm_port.h"

#include <QDateTime>
#include <QObject>

class FolderWatch;

/// Something that happened to the port, for a log line or a tooltip.
struct PortEvent
{
    enum class Kind {
        Opened,  // opened at the operator's choice, or when a device that was missing appeared
        Gone,    // the device went away; the link waits for it to return
        Back,    // the device returned and the port is open again
        Failed,  // an open failed; description says why
        Waiting, // the chosen device is not there; the link opens it when it appears
        Notice,  // something at the port's lock file was set aside, or no lock file keeps it
    };
    Kind kind = Kind::Opened;
    QString portName;    // "COM3"
    QString device;      // "/dev/ttyUSB2"
    QString description; // one sentence that names both
    QDateTime time;
};
Q_DECLARE_METATYPE(PortEvent)

/// The event as one line for the log, e.g. "COM3 (/dev/ttyUSB2) is gone: writing to it failed
/// (Input/output error); it will be reopened when it returns."; the log adds the program's name.
QString portEventLine(const PortEvent &event);

/// The serial component that reconnects by itself: the port's manager, on its owner's thread.
/// It offers CommPort's operations with the same outcomes, and besides:
/// - open() reports Opened, or Failed with the failure's text;
/// - when the open port's device goes away (its writer finds it gone, or its node is removed or
///   replaced) it releases the port at once, reports Gone and waits for the same device name
///   (resolved again each time: ttyUSB or ttyACM) to come back; then it reopens it with the same
///   line settings, without being asked, and reports Back;
/// - when open() finds no device (kDeviceNotFound) it returns that failure as CommPort does,
///   reports Waiting after Failed and opens the port as soon as the device appears (Opened);
/// - a port held by another program (kDeviceBusy), or refused to this user when it
///   is chosen, is not tried again until the next setPort() and open(). While it waits,
///   a refusal is tried again at the next change to the name only, since udev sets a node's
///   group and mode just after creating it; each different failure is reported once.
/// The link writes nothing itself: lineChanged says when its writer should take a descriptor
/// of the newly open line (duplicateDescriptor) or let go of the old one. Waiting costs no
/// timer: inotify on the device's folder (Linux only; elsewhere it never waits). Call it only
/// from the thread it lives in.
class PortLink : public QObject
{
    Q_OBJECT
public:
    /// audience decides what the port's texts advise.
    explicit PortLink(DeviceResolver resolver = systemDevice, QString lockDir = systemLockDir(),
                      PortAudience audience = PortAudience::Window, QObject *parent = nullptr);
    ~PortLink() override;

    bool isOpen() const { return m_port.isOpen(); }
    /// True while the link waits for its device to appear or to return.
    bool isWaiting() const { return m_waitFor.has_value(); }
    /// Closes the port and ends any wait; kPortNotOpen when no port was open.
    Outcome close();
    /// As CommPort; while closed it also ends any wait.
    Outcome setPort(const Port &port);
    Outcome open();
    /// A descriptor of the open line for its writer; -1 while closed.
    int duplicateDescriptor() const { return m_port.duplicateDescriptor(); }
    /// The writer found the device gone (kDeviceGone): the port is released and awaited.
    void lineLost(const Failure &why);

    QString devicePath() const { return m_port.devicePath(); }
    /// The device the open port was opened at; empty while closed.
    QString openDevice() const { return m_port.openDevice(); }
    const Port &port() const { return m_port.port(); }

Q_SIGNALS:
    void portEvent(const PortEvent &event);
    /// The port opened or closed: the writer's descriptor no longer leads to the line.
    void lineChanged(bool open);

private:
    void report(PortEvent::Kind kind, const QString &device, const QString &description);
    void reportNotes(const QString &device);
    void release(const Failure &why);
    /// False when nothing can be watched for the device: then it is not awaited.
    bool wait(const Failure &why, PortEvent::Kind reopenAs);
    void endWait();
    bool watchFolderOf(const QString &device);
    /// The name whose appearance ends a wait: the device, or the link the port was given.
    QString awaitedName() const;
    void tryReopen();
    void nameAppeared(const QString &name);
    void nameDisappeared(const QString &name);

    CommPort m_port;
    FolderWatch *m_watch;
    std::optional<Failure> m_waitFor; // why the link waits; empty when it does not
    PortEvent::Kind m_reopenAs = PortEvent::Kind::Back;
    int m_lastFailure = 0; // the last failure reported while waiting, reported once
    QString m_watchedName; // the name last looked for in the watched folder
};
