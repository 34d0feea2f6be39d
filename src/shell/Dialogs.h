#pragma once
// The message boxes of the window and the steps, behind one interface so that tests can
// record them instead of waiting for a person.
//
// Every box has a parent, an explicit title (Qt would append an application display name),
// plain text (a driver message holding "<" is not HTML), and shows a lone carriage return
// of the text as a line break while the text itself keeps it.

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

namespace prjtray {

class Dialogs {
public:
    enum class Kind { Plain, Information, Error };

    virtual ~Dialogs() = default;
    // Shows the box and waits until it is closed (its own event loop runs meanwhile).
    virtual void modal(QWidget *parent, Kind kind, const QString &title, const QString &text) = 0;
    // Shows an error box that nobody waits for; a later call replaces the text of the box
    // still open instead of opening another.
    virtual void nonModalError(QWidget *parent, const QString &title, const QString &text) = 0;
};

class MessageBoxDialogs : public Dialogs {
public:
    void modal(QWidget *parent, Kind kind, const QString &title, const QString &text) override;
    void nonModalError(QWidget *parent, const QString &title, const QString &text) override;

    // A lone CR becomes a line break for display: "a\rb" => "a\nb"; CR LF stays one break.
    static QString displayText(const QString &text);

private:
    QPointer<QMessageBox> m_errorBox;
};

} // namespace prjtray
