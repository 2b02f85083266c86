#pragma once

#include <QWidget>

class QTextEdit;

/// The help window: shows the help file in a read-only rich-text viewer.
class Form2 : public QWidget
{
    Q_OBJECT
public:
    /// helpFile is a bare name, read at each load from the working directory or else from
    /// where the program in programFolder (by default the running one's) is installed.
    explicit Form2(const QString &helpFile = QStringLiteral("Vedorivid.txt"),
                   const QString &programFolder = {});

    QTextEdit *RichTextBox1;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void keepOffTaskBar();

    QString m_helpFile;
    QString m_programFolder;
    bool m_loaded = false;
};
