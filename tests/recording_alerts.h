#pragma once

#include "alerts.h"

#include <QStringList>

/// Records each warning (a beep and a box) instead of showing it.
class RecordingAlerts final : public Alerts
{
public:
    void warn(const QString &text) override { boxes << text; }
    QStringList boxes;
};
