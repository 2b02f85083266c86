#pragma once

#include <QByteArray>
#include <QString>

/// A real pseudo-terminal: the program opens the device at path(), the test reads what
/// arrives at the other end.
class PtyPair
{
public:
    /// Locked: the far end never unlocks the terminal, so every open of path() fails (EIO), as
    /// a device does that exists and will not open.
    enum class Slave { Unlocked, Locked };

    explicit PtyPair(Slave slave = Slave::Unlocked);
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString path() const { return m_path; }
    int masterFd() const { return m_master; }
    /// Reads what has arrived, waiting up to timeoutMs for the first byte, or for count
    /// bytes and no more when count is given.
    QByteArray read(int timeoutMs = 200, int count = -1);
    /// Closes the far end, as when the device goes away.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
