#include "scriptedprompter.h"

void ScriptedPrompter::message(const QString& text, Kind kind)
{
    asked.append(Asked { Asked::What::Message, text, kind, {}, {} });
}

bool ScriptedPrompter::askYesNo(const QString& text)
{
    asked.append(Asked { Asked::What::Question, text, Kind::Application, {}, {} });
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.dequeue();
}

std::optional<QString> ScriptedPrompter::saveFileName(const SaveRequest& request)
{
    asked.append(Asked { Asked::What::SaveFile, request.title, Kind::Application, request, {} });
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.dequeue();
}

std::optional<QStringList> ScriptedPrompter::openPaths(const OpenRequest& request)
{
    asked.append(Asked { Asked::What::OpenPaths, request.title, Kind::Application, {}, request });
    return openAnswers.isEmpty() ? std::nullopt : openAnswers.dequeue();
}

QStringList ScriptedPrompter::messages() const
{
    QStringList out;
    for (const Asked& a : asked)
        if (a.what == Asked::What::Message)
            out.append(a.text);
    return out;
}

void ScriptedPrompter::reset()
{
    asked.clear();
    yesNoAnswers.clear();
    saveAnswers.clear();
    openAnswers.clear();
}
