#include "port_keeper.h"

#include <QFileInfo>

PortKeeper::PortKeeper(DeviceResolver devices, QObject *parent)
    : QObject(parent), m_port(std::move(devices))
{
}

void PortKeeper::open(int portNumber)
{
    release();
    m_portNumber = portNumber;
    m_wasGone = false;
    m_lastFailure.clear();
    if (const Outcome failure = m_port.setPortNumber(portNumber)) {
        m_state = State::Closed;
        Q_EMIT failed(*failure, false);
        return;
    }
    attempt(false);
}

void PortKeeper::attempt(bool afterGone)
{
    m_sinceAttempt.start();
    const Outcome failure = m_port.open();
    if (!failure) {
        m_state = State::Open;
        m_lastFailure.clear();
        if (afterGone)
            Q_EMIT back();
        else
            Q_EMIT opened();
        return;
    }
    const bool missing = failure->number == CommError::kDeviceNotFound;
    m_state = missing ? State::Waiting : State::Retrying;
    // A port that stays busy would otherwise fill the journal every two seconds.
    if (failure->description == m_lastFailure)
        return;
    m_lastFailure = failure->description;
    Q_EMIT failed(*failure, missing);
}

bool PortKeeper::checkGone()
{
    if (m_state != State::Open || QFileInfo::exists(m_port.devicePath()))
        return false;
    // Unplugged: the node has gone. Let go of the old descriptor so the new device can be
    // opened under the same name.
    m_port.close();
    m_state = State::Waiting;
    m_wasGone = true;
    m_lastFailure.clear();
    Q_EMIT gone();
    return true;
}

void PortKeeper::poll()
{
    switch (m_state) {
    case State::Waiting:
        // One stat() a tick: the device is back when its node is.
        if (QFileInfo::exists(m_port.devicePath()))
            attempt(m_wasGone);
        return;
    case State::Retrying:
        if (m_sinceAttempt.hasExpired(kRetryMs))
            attempt(m_wasGone);
        return;
    case State::Open:
        // Between sends too: a rate of one frame a day must not wait a day to notice.
        checkGone();
        return;
    case State::Closed:
        return;
    }
}

void PortKeeper::release()
{
    if (m_port.isOpen())
        m_port.close();
    m_state = State::Closed;
}
