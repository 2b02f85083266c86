#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

/// Wakes the clock tick just after each change of the wall clock's second.
///
/// On Linux a timerfd on CLOCK_REALTIME wakes the event loop just before the next whole second,
/// and a short absolute sleep covers the rest, so the tick comes at the kernel's own precision;
/// the timerfd also wakes at once when the wall clock is set. Elsewhere a precise timer aims a
/// little before the boundary, then at it. Either may wake early or twice; the tick's own
/// change test makes that harmless.
class TickSource : public QObject
{
    Q_OBJECT
public:
    explicit TickSource(QObject *parent = nullptr);
    ~TickSource() override;

    void start();
    void stop();
    bool isActive() const { return m_active; }
    /// True when the kernel timer drives the ticks, false for the portable fallback.
    bool usesKernelTimer() const { return m_fd >= 0; }

Q_SIGNALS:
    void tick();

private:
    void arm();
    void onKernelTimer();
    void sleepToBoundary();
    void onFallbackTimer();

    static constexpr long kKernelLeadNs = 1'000'000;

    int m_fd = -1;
    qint64 m_boundary = 0; // the whole second the kernel timer is aimed at
    bool m_active = false;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
};
