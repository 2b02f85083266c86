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
    /// A timer descriptor on the wall clock, readable when it expires or is cancelled; -1 if none.
    virtual int createTimer() = 0;
    virtual void closeTimer(int fd) = 0;
    /// Aims the timer at a wall-clock time; a later set of the wall clock cancels it. False
    /// when the kernel refused: the timer will not fire.
    virtual bool armTimer(int fd, qint64 realtimeNs) = 0;
    virtual void disarmTimer(int fd) = 0;
    virtual TimerRead readTimer(int fd) = 0;
    /// Sleeps until the clock reads the given time.
    virtual void sleepUntil(Base base, qint64 ns) = 0;
};

/// The running kernel's clocks.
KernelClock &systemKernelClock();

/// Wakes the clock tick just after each change of the wall clock's second.
///
/// On Linux a timerfd on the wall clock wakes the event loop a little before each whole second
/// (aboutToTick: time to get the frame ready), and the rest is slept on the monotonic clock, so
/// the tick comes at the kernel's own precision. A set of the wall clock at any moment is
/// followed at once: the timerfd is cancelled by it, the clock is read again after each arming
/// and after the last sleep. Elsewhere a precise timer aims a little before the second, then at
/// it. Either may tick twice in a second; the tick's own change test makes that harmless.
class TickSource : public QObject
{
    Q_OBJECT
public:
    explicit TickSource(QObject *parent = nullptr) : TickSource(systemKernelClock(), parent) {}
    TickSource(KernelClock &kernel, QObject *parent = nullptr);
    ~TickSource() override;

    void start();
    void stop();
    bool isActive() const { return m_active; }
    /// True when the kernel timer drives the ticks, false for the portable fallback.
    bool usesKernelTimer() const { return m_fd >= 0; }

    static constexpr qint64 kLeadNs = 1'000'000;

Q_SIGNALS:
    /// The next second is kLeadNs away.
    void aboutToTick();
    void tick();

private:
    void onKernelTimer();
    void sleepToBoundary();
    void fire();
    void firePending();
    void arm();
    void onFallbackTimer();
    void useFallbackTimer();
    qint64 wallSecond();

    KernelClock &m_kernel;
    int m_fd = -1;
    qint64 m_boundary = 0;     // the whole second the kernel timer is aimed at
    qint64 m_tickedSecond = 0; // the wall clock's second at the last tick
    bool m_active = false;
    bool m_firePending = false;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
};
