#include "form2.h"

#include "help_location.h"
#include "rtf/help_file.h"
#include "twips.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#if RUDUZUDE_HAVE_XCB
#include <xcb/xcb.h>
#endif

Form2::Form2(const QString &helpFile, const QString &programFolder)
    // A tool window has no task-bar button of its own on Windows.
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_helpFile(helpFile), m_programFolder(programFolder)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // A tool window would not keep the program running once the main window is gone.
    setAttribute(Qt::WA_QuitOnClose);
    setWindowTitle(QStringLiteral("Velto USB Help"));
    setFixedSize(twips(7350), twips(5790));

    RichTextBox1 = new QTextEdit(this);
    RichTextBox1->setGeometry(twipsRect(0, 0, 7335, 5775));
    RichTextBox1->setReadOnly(true);
    RichTextBox1->setAccessibleName(QStringLiteral("Help text"));
    RichTextBox1->setUndoRedoEnabled(false);
    RichTextBox1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Help files set dark text colours and no page colour: a page, whatever the desktop's
    // colours, is light.
    QPalette page = RichTextBox1->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        page.setColor(group, QPalette::Base, Qt::white);
        page.setColor(group, QPalette::Text, Qt::black);
    }
    RichTextBox1->setPalette(page);
    QFont initial(QStringLiteral("Arial"));
    initial.setPointSize(10);
    initial.setBold(true);
    RichTextBox1->document()->setDefaultFont(initial);
    setFocusProxy(RichTextBox1);
}

void Form2::showEvent(QShowEvent *event)
{
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
    QWidget::showEvent(event);
}

void Form2::Form_Load()
{
    keepOffTaskBar();
    // Filled apart from the view, which would otherwise lay out again at every insertion.
    auto *document = new QTextDocument(RichTextBox1);
    document->setDefaultFont(RichTextBox1->document()->defaultFont());
    const QStringList folders = helpFileFolders(
        m_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_programFolder);
    const QString path = findHelpFile(m_helpFile, folders);
    if (path.isEmpty()) {
        QTextCharFormat plain;
        plain.setFontWeight(QFont::Normal);
        QTextCursor(document).insertText(helpFileNotFoundText(m_helpFile, folders), plain);
    } else {
        loadHelpFile(*document, path);
    }
    RichTextBox1->setDocument(document);
    RichTextBox1->moveCursor(QTextCursor::Start);
    RichTextBox1->setFocus();
}

// X11 has no window flag for this: the state must be on the native window before it maps.
void Form2::keepOffTaskBar()
{
#if RUDUZUDE_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    auto atom = [connection](const char *name) {
        const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(winId()), state,
                        XCB_ATOM_ATOM, 32, 1, &skipTaskbar);
    xcb_flush(connection);
#endif
}
