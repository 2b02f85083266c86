#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QStringDecoder;

/// Turns the bytes of an RTF file's text into characters, by the Windows code page it names.
class CodePage
{
public:
    explicit CodePage(int number = 1252);
    ~CodePage();
    CodePage(CodePage &&) noexcept;
    CodePage &operator=(CodePage &&) noexcept;

    QString decode(const QByteArray &bytes) const;

    /// The code page of an RTF \fcharset, or 0 when it names none of its own.
    static int forCharset(int charset);

private:
    const char16_t *m_upperHalf = nullptr; // 0x80 to 0xFF, for the built-in pages
    std::unique_ptr<QStringDecoder> m_decoder;
};
