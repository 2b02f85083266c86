#include "port_link.h"

#include "folder_watch.h"

#include <QFileInfo>

namespace {

QString nameOf(const QString &device)
{
    return QFileInfo(device).fileName();
}

QString folderOf(const QString &device)
{
    return QFileInfo(device).absolutePath();
}

} // namespace

QString portEventLine(const PortEvent &event)
{
    QString text = event.description.simplified();
    if (event.kind == PortEvent::Kind::Gone) {
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        text += QStringLiteral("; it will be reopened when it returns.");
    }
    return text;
}

PortLink::PortLink(DeviceResolver resolver, QString lockDir, PortAudience audience, QObject *parent)
    : QObject(parent), m_port(std::move(resolver), std::move(lockDir), audience),
      m_watch(new FolderWatch(this))
{
    connect(m_watch, &FolderWatch::appeared, this, &PortLink::nameAppeared);
    connect(m_watch, &FolderWatch::disappeared, this, &PortLink::nameDisappeared);
    connect(m_watch, &FolderWatch::folderGone, this, [this] {
        // A by-id folder removed with its last link: wait for it from the folder above.
        if (m_waitFor && watchFolderOf(awaitedName()) && QFileInfo::exists(m_port.devicePath()))
            tryReopen();
    });
    connect(m_watch, &FolderWatch::lostTrack, this, [this] {
        const QString name = nameOf(m_port.isOpen() ? m_port.openDevice() : m_port.devicePath());
        nameDisappeared(name);
        nameAppeared(name);
    });
}

PortLink::~PortLink() = default;

Outcome PortLink::close()
{
    endWait();
    m_watch->stop();
    const bool wasOpen = m_port.isOpen();
    const Outcome outcome = m_port.close();
    if (wasOpen)
        Q_EMIT lineChanged(false);
    return outcome;
}

Outcome PortLink::setPort(const Port &port)
{
    if (!m_port.isOpen()) {
        endWait();
        m_watch->stop();
    }
    return m_port.setPort(port);
}

Outcome PortLink::open()
{
    if (m_port.isOpen())
        return m_port.open(); // says it is open already: nothing happened to the port
    endWait();
    const QString device = m_port.devicePath();
    const QString port = m_port.port().name();
    const Outcome outcome = m_port.open();
    reportNotes(device);
    if (!outcome) {
        Q_EMIT lineChanged(true);
        watchFolderOf(device);
        report(PortEvent::Kind::Opened, device,
               QStringLiteral("%1 (%2) is open.").arg(port, device));
        return outcome;
    }
    // A device that is not there yet is one event, its wait, not a failure and then a wait.
    if (outcome->number != CommError::kDeviceNotFound || !wait(*outcome, PortEvent::Kind::Opened))
        report(PortEvent::Kind::Failed, device, outcome->description);
    return outcome;
}

void PortLink::lineLost(const Failure &why)
{
    if (m_port.isOpen())
        release(why);
}

void PortLink::report(PortEvent::Kind kind, const QString &device, const QString &description)
{
    Q_EMIT portEvent(
        PortEvent{kind, m_port.port().name(), device, description, QDateTime::currentDateTime()});
}

void PortLink::reportNotes(const QString &device)
{
    for (const QString &note : m_port.notes())
        report(PortEvent::Kind::Notice, device, note);
}

void PortLink::release(const Failure &why)
{
    const QString device = m_port.openDevice();
    (void)m_port.close(); // a vanished device may not close cleanly; it is let go all the same
    Q_EMIT lineChanged(false);
    m_waitFor = why;
    m_reopenAs = PortEvent::Kind::Back;
    m_lastFailure = why.number;
    report(PortEvent::Kind::Gone, device, why.description);
    if (!watchFolderOf(awaitedName()))
        return;
    // A quick replug may have brought it back before the watch saw anything.
    tryReopen();
}

bool PortLink::wait(const Failure &why, PortEvent::Kind reopenAs)
{
    const QString device = m_port.devicePath();
    m_waitFor = why;
    m_reopenAs = reopenAs;
    m_lastFailure = why.number;
    if (!watchFolderOf(awaitedName()))
        return false;
    report(PortEvent::Kind::Waiting, device,
           QStringLiteral("%1 (%2) is not there; it will be opened when it appears.")
               .arg(m_port.port().name(), device));
    // It may have appeared between the open and the watch.
    if (QFileInfo::exists(m_port.devicePath()))
        tryReopen();
    return true;
}

void PortLink::endWait()
{
    m_waitFor.reset();
    m_lastFailure = 0;
}

QString PortLink::awaitedName() const
{
    // A link (by-id) is made after its device node: its own folder tells when both are there,
    // whatever node it leads to this time.
    if (m_port.port().isPath())
        return m_port.port().path();
    return m_port.devicePath();
}

bool PortLink::watchFolderOf(const QString &device)
{
    // udev removes an empty /dev/serial/by-id with its last link: while a folder on the way is
    // missing, the nearest one that exists is watched for the next step down.
    const auto nearest = [&device](QString *name) {
        QString folder = folderOf(device);
        *name = nameOf(device);
        while (!QFileInfo(folder).isDir() && folderOf(folder) != folder) {
            *name = nameOf(folder);
            folder = folderOf(folder);
        }
        return folder;
    };
    // Folders may come or go between the look and the watch (udev making or removing a
    // tree): look again until the watched folder is still the nearest one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString folder = nearest(&m_watchedName);
        if (!(m_watch->isWatching() && m_watch->folder() == folder) && !m_watch->watch(folder)) {
            if (QFileInfo(folder).isDir())
                break;
            continue;
        }
        QString name;
        if (nearest(&name) == folder)
            return true;
    }
    endWait();
    const QString advice = m_port.audience() == PortAudience::Window
                               ? QStringLiteral("Choose the port again when its device is there.")
                               : QStringLiteral("Restart the service when its device is there.");
    report(PortEvent::Kind::Failed, device,
           QStringLiteral("%1 (%2) will not be reopened by itself: %3. ")
                   .arg(m_port.port().name(), device, m_watch->errorString()) +
               advice);
    return false;
}

void PortLink::tryReopen()
{
    if (!m_waitFor || m_port.isOpen())
        return;
    const QString device = m_port.devicePath();
    const QString port = m_port.port().name();
    const Outcome outcome = m_port.open();
    reportNotes(device);
    if (!outcome) {
        Q_EMIT lineChanged(true);
        const PortEvent::Kind kind = m_reopenAs;
        endWait();
        watchFolderOf(device);
        report(kind, device,
               kind == PortEvent::Kind::Back
                   ? QStringLiteral("%1 (%2) is back and open again.").arg(port, device)
                   : QStringLiteral("%1 (%2) is open.").arg(port, device));
        return;
    }
    switch (outcome->number) {
    case CommError::kDeviceNotFound:
        return;
    case CommError::kDeviceBusy:
        // Another program has it now: leave it alone until the operator chooses it again.
        endWait();
        m_watch->stop();
        report(PortEvent::Kind::Failed, device, outcome->description);
        return;
    default:
        // No permission yet (udev sets it just after creating the node), or a device still on
        // its way out: the next change to the name tries again.
        if (outcome->number != m_lastFailure) {
            m_lastFailure = outcome->number;
            report(PortEvent::Kind::Failed, device, outcome->description);
        }
    }
}

void PortLink::nameAppeared(const QString &name)
{
    if (m_port.isOpen()) {
        if (name == nameOf(m_port.openDevice()) && !m_port.deviceStillThere())
            release(Failure{CommError::kDeviceGone,
                            QStringLiteral("%1 (%2) is gone: another device took its name.")
                                .arg(m_port.port().name(), m_port.openDevice())});
        return;
    }
    if (!m_waitFor)
        return;
    if (m_watch->folder() != folderOf(awaitedName())) {
        // A folder on the way to the name appeared: one step closer, and the name may be in
        // it already.
        if (name == m_watchedName && watchFolderOf(awaitedName()) &&
            QFileInfo::exists(m_port.devicePath()))
            tryReopen();
        return;
    }
    // A link (by-id) resolves to its target once it is there: its own name counts too.
    if (name == m_watchedName || name == nameOf(m_port.devicePath()))
        tryReopen();
}

void PortLink::nameDisappeared(const QString &name)
{
    if (m_port.isOpen() && name == nameOf(m_port.openDevice()) && !m_port.deviceStillThere())
        release(Failure{CommError::kDeviceGone,
                        QStringLiteral("%1 (%2) is gone: its device was removed.")
                            .arg(m_port.port().name(), m_port.openDevice())});
}
