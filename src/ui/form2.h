#pragma once

#include <QWidget>

class QTextEdit;

/// The help window: shows the help file in a read-only rich-text viewer.
class Form2 : public QWidget
{
    Q_OBJECT
public:
    /// helpFile is a bare name, read from the current working directory at each load.
    explicit Form2(const QString &helpFile = QStringLiteral("Vedorivid.txt"));

    QTextEdit *RichTextBox1;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void keepOffTaskBar();

    QString m_helpFile;
    bool m_loaded = false;
};
