#pragma once

#include <QObject>
#include <QtGlobal>

class QSocketNotifier;
class QTimer;

/// The kernel's clocks and timers as the tick uses them; tests put a model of the kernel here.
class KernelClock
{
public:
    enum class Base { Realtime, Monotonic };
    enum class TimerRead { Nothing, Expired, Cancelled };

    virtual ~KernelClock() = default;
    /// The clock's reading in nanoseconds.
    virtual qint64 now(Base base) = 0;
    /// A timer descriptor on the wall clock, readable when it expires or is cancelled; minus the
    /// system's error number when there is none.
    virtual int createTimer() = 0;
    virtual void closeTimer(int fd) = 0;
    /// Aims the timer at a wall-clock time; a later set of the wall clock cancels it. 0 when
    /// armed; ECANCELED when the wall clock was set since the timer was last read or armed (it
    /// is armed all the same); any other error number when the kernel refused: it will not fire.
    virtual int armTimer(int fd, qint64 realtimeNs) = 0;
    virtual void disarmTimer(int fd) = 0;
    virtual TimerRead readTimer(int fd) = 0;
};

/// The running kernel's clocks.
KernelClock &systemKernelClock();

/// Wakes the clock tick at each change of the wall clock's second, once a second.
///
/// On Linux a timerfd on the wall clock is aimed at the next whole second, so the tick comes at
/// the kernel's own precision, with the work for the coming second done before the thread
/// sleeps. A set of the wall clock at any moment is followed at once: the timerfd is cancelled
/// by it, or refuses the next arming with ECANCELED, and the clock is read again after each
/// arming; clockSet says by how much it moved. If the kernel refuses the timer, a precise Qt
/// timer aims at the second instead, kernelTimerChanged says so, and the kernel timer is tried
/// again every kRetrySeconds. A tick may come twice in a second; the tick's own test of the
/// second makes that harmless.
class TickSource : public QObject
{
    Q_OBJECT
public:
    explicit TickSource(QObject *parent = nullptr) : TickSource(systemKernelClock(), parent) {}
    TickSource(KernelClock &kernel, QObject *parent = nullptr);
    ~TickSource() override;

    void start();
    void stop();

    static constexpr int kRetrySeconds = 60;

Q_SIGNALS:
    /// The wall clock was set, or the computer resumed: it moved by stepNs against the
    /// monotonic clock since the last such notice. The tick that follows comes at once.
    void clockSet(qint64 stepNs);
    void tick();
    /// The kernel refused its timer (error: the system's error number) and the portable timer
    /// ticks instead; or (precise) the kernel timer ticks again.
    void kernelTimerChanged(bool precise, int error);

private:
    void onKernelTimer();
    void fire();
    void askTick(bool clockWasSet);
    void firePending();
    void arm();
    void armFallback();
    bool retryKernelTimer();
    void useKernelTimer(int fd);
    void fallBack(int error);
    void sayFallBack();
    qint64 wallSecond();
    qint64 wallOffset();

    KernelClock &m_kernel;
    int m_fd = -1;
    qint64 m_tickedSecond = 0; // the wall clock's second at the last tick
    qint64 m_offset = 0;       // the wall clock less the monotonic one when last taken
    bool m_active = false;
    bool m_firePending = false;
    bool m_setPending = false;  // the next tick follows a set of the wall clock
    int m_unsaidRefusal = 0;    // why the kernel timer was given up, not yet said
    bool m_refusalSaid = false; // the fallback has been said and not yet its end
    int m_fallbackTicks = 0;    // since the kernel timer was last tried
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
};
