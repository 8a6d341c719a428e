#pragma once

#include "core/prompter.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <optional>

// Answers dialogs from a script and records every one that was asked.
class ScriptedPrompter : public Prompter {
public:
    struct Asked {
        enum class What { Message, Question, SaveFile, OpenPaths } what;
        QString text; // message or question text; the dialog title for SaveFile
        Kind kind = Kind::Application;
        SaveRequest save;
        OpenRequest open;
    };

    void message(const QString& text, Kind kind) override;
    bool askYesNo(const QString& text) override;
    std::optional<QString> saveFileName(const SaveRequest& request) override;
    std::optional<QStringList> openPaths(const OpenRequest& request) override;

    // Answers, taken in order; a question without a scripted answer gets No, a save dialog Cancel.
    QQueue<bool> yesNoAnswers;
    QQueue<std::optional<QString>> saveAnswers;
    QQueue<std::optional<QStringList>> openAnswers; // an open dialog without an answer is cancelled

    QList<Asked> asked;
    QStringList messages() const; // texts of the messages only, in order
    void reset();
};
