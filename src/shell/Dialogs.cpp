/*
 * Shows messages in Qt boxes, either blocking until closed or in a single error box that stays
 * open beside the window. Both routes normalise line breaks and force plain text.
 */
#include "Dialogs.h"

#include <QMessageBox>

namespace prjtray {

namespace {

QMessageBox::Icon iconFor(Dialogs::Kind kind)
{
    switch (kind) {
    case Dialogs::Kind::Information:
        return QMessageBox::Information;
    case Dialogs::Kind::Error:
        return QMessageBox::Critical;
    case Dialogs::Kind::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QString MessageBoxDialogs::displayText(const QString &text)
{
    QString shown = text;
    // Pairs go first: replacing lone CRs before them would turn "a\r\nb" into "a\n\nb", two
    // breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

void MessageBoxDialogs::modal(QWidget *parent, Kind kind, const QString &title, const QString &text)
{
    QMessageBox box(iconFor(kind), title, displayText(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MessageBoxDialogs::nonModalError(QWidget *parent, const QString &title, const QString &text)
{
    // Closing the box deletes it, which resets the QPointer, so the next error builds a new one. A
    // box still open keeps its first title and parent.
    if (!m_errorBox) {
        m_errorBox = new QMessageBox(QMessageBox::Critical, title, QString(), QMessageBox::Ok, parent);
        m_errorBox->setAttribute(Qt::WA_DeleteOnClose);
        m_errorBox->setTextFormat(Qt::PlainText);
        m_errorBox->setModal(false);
        m_errorBox->setWindowModality(Qt::NonModal);
    }
    m_errorBox->setText(displayText(text));
    m_errorBox->show();
    m_errorBox->raise();
}

} // namespace prjtray
