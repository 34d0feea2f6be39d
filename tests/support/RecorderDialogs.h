#pragma once
// Dialogs that show nothing and keep what they were asked to show, for the window tests.
#include "Dialogs.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace testsupport {

class RecorderDialogs : public prjtray::Dialogs {
public:
    struct Box {
        Kind kind;
        QString title;
        QString text;
    };
    void modal(QWidget *, Kind kind, const QString &title, const QString &text) override
    {
        boxes << Box{kind, title, text};
        if (onModal) onModal();
    }
    void nonModalError(QWidget *, const QString &title, const QString &text) override
    {
        boxes << Box{Kind::Error, title, text};
    }
    // Each box as "title|text".
    QStringList titledTexts() const
    {
        QStringList result;
        for (const Box &b : boxes) result << b.title + u'|' + b.text;
        return result;
    }
    QStringList texts() const
    {
        QStringList result;
        for (const Box &b : boxes) result << b.text;
        return result;
    }

    QList<Box> boxes;
    std::function<void()> onModal; // lets a test act while a box is open
};

} // namespace testsupport
