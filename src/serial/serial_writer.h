#pragma once

#include "base/failure.h"

#include <QByteArray>
#include <QString>

/// How one write to a serial line ended.
struct LineWrite
{
    enum class Result {
        Taken,      // the kernel took every byte
        Incomplete, // the line did not take the whole frame now; nothing of it was kept
        Gone,       // the device went away; the writer has let go of its descriptor
        NoLine,     // no line to write to
    };
    Result result = Result::Taken;
    int error = 0; // the system's error number for Gone
};

/// The writing end of an open serial line: one descriptor, written to and never read, owned
/// by the one thread that writes. A write is one system call and, after a pause, one flush.
class SerialWriter
{
public:
    SerialWriter() = default;
    explicit SerialWriter(int fd) : m_fd(fd) {}
    ~SerialWriter() { reset(); }
    SerialWriter(const SerialWriter &) = delete;
    SerialWriter &operator=(const SerialWriter &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    /// Takes fd (-1 for none) in place of the descriptor held, whose queued output is dropped
    /// before it is closed, so that the close never waits for a stalled line to drain.
    void reset(int fd = -1);
    /// Hands every byte (0 to 255) to the kernel in one write. What earlier writes left queued
    /// is dropped first, so a line that stalled and drains again carries the current frame,
    /// not a burst of old ones.
    LineWrite write(const QByteArray &bytes);

private:
    int m_fd = -1;
    qint64 m_lastWriteNs = -1; // monotonic
};

/// What a write's result means to the operator of portName (device): empty when it was taken.
Outcome lineWriteFailure(const LineWrite &write, const QString &portName, const QString &device);
