#pragma once

#include <QByteArrayView>

/// One piece of an RTF file: a group's start or end, a control word or symbol, or a byte of
/// text (a \'hh escape included).
struct RtfToken
{
    enum Kind { End, GroupStart, GroupEnd, Word, Symbol, Byte };
    Kind kind = End;
    QByteArrayView word; // Word: at most 33 letters, longer ones cut (and unknown)
    bool hasParam = false;
    int param = 0;
    char byte = 0; // Symbol: the character after the backslash; Byte: the text byte
};

/// Splits RTF into tokens. Line breaks in the file are not text; a tab byte reads as \tab.
class RtfTokenizer
{
public:
    explicit RtfTokenizer(QByteArrayView data);

    RtfToken next();
    /// Steps over count raw bytes, as \bin asks.
    void skip(qsizetype count);

private:
    RtfToken controlWord();

    QByteArrayView m_data;
    qsizetype m_pos = 0;
};
