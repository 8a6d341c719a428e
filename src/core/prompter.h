#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The dialogs the program asks the user through. The window shows real message boxes and file
// dialogs; tests answer from a script and record what was asked.
class Prompter {
public:
    // InputCheck: title "提示" with the information icon. Application: the application title.
    enum class Kind { InputCheck, Application };

    struct SaveRequest {
        QString title; // "保存邮件地址"
        QString directory; // initial directory
        QString presetName; // "newemail.txt"
        QString filter; // "*.txt"
    };

    struct OpenRequest {
        QString title;
        QString directory;
        bool folder = false; // one folder rather than files
    };

    virtual ~Prompter() = default;
    // A message with a single OK button.
    virtual void message(const QString& text, Kind kind) = 0;
    // A question with Yes and No under the application title; true for Yes.
    virtual bool askYesNo(const QString& text) = 0;
    // The chosen path, or nullopt when the user cancelled.
    virtual std::optional<QString> saveFileName(const SaveRequest& request) = 0;
    // The chosen files (or the one folder), or nullopt when the user cancelled. Where nobody can be
    // asked (the command line) nothing is chosen.
    virtual std::optional<QStringList> openPaths(const OpenRequest& request)
    {
        (void)request;
        return std::nullopt;
    }
};
