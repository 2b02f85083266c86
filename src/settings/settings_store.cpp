#include "settings_store.h"

#include <QSettings>

namespace {

const QString kApplication = QStringLiteral("RUDIzuza");
const QString kSection = QStringLiteral("Startup");

} // namespace

QString SettingsStore::ReadSetting(const QString &key, int defaultValue) const
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication);
    store.beginGroup(kSection);
    const QVariant value = store.value(key, QString::number(defaultValue));
    // A hand-edited "1, 2" comes back as a list; show it as it stands in the file.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

Outcome SettingsStore::WriteSetting(const QString &key, const QString &text)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, kApplication);
    store.beginGroup(kSection);
    store.setValue(key, text);
    store.sync();
    if (store.status() == QSettings::NoError && store.isWritable())
        return {};
    return Failure{75, QStringLiteral("\"%1\" could not be written to %2. Check that the file "
                                      "and its folder exist and may be written by you.")
                           .arg(key, store.fileName())};
}

QString SettingsStore::location() const
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kApplication).fileName();
}
