#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// The settings file as text: read and edited line by line, so that whatever else it holds
/// (comments, other groups and keys, values in forms of its own) stays byte for byte.
/// Reads what QSettings writes: quoted values, its escapes, lists, @ByteArray and @@.
namespace IniFile {

/// Why content cannot be a settings file (binary data, or text without a single entry);
/// empty when it can be one.
QString unreadableReason(QByteArrayView content);

/// The value under key in [section]; the last one when the key stands there twice.
std::optional<QString> value(QByteArrayView content, QByteArrayView section, QByteArrayView key);

/// content with key in [section] set to text: only that key's line changes, or one line is
/// added (with the section when there is none).
QByteArray withValue(const QByteArray &content, QByteArrayView section, QByteArrayView key,
                     const QString &text);

} // namespace IniFile
