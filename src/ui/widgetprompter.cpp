#include "widgetprompter.h"

#include "core/appconfig.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>

namespace {

// "CSV 文件 (*.csv)" → "csv"; empty for a filter without a suffix pattern.
QString suffixOf(const QString& filter)
{
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    return pattern.match(filter).captured(1);
}

} // namespace

void WidgetPrompter::message(const QString& text, Kind kind)
{
    if (kind == Kind::InputCheck)
        QMessageBox::information(m_parent, AppConfig::inputCheckTitle(), text, QMessageBox::Ok);
    else {
        QMessageBox box(QMessageBox::NoIcon, AppConfig::appTitle(), text, QMessageBox::Ok, m_parent);
        box.exec();
    }
}

bool WidgetPrompter::askYesNo(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, AppConfig::appTitle(), text, QMessageBox::Yes | QMessageBox::No, m_parent);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> WidgetPrompter::saveFileName(const SaveRequest& request)
{
    QFileDialog dialog(m_parent, request.title, request.directory, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The overwrite question is the program's own.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // A name typed without a suffix gets the chosen type's, so that the file is what the list says.
    dialog.setDefaultSuffix(suffixOf(request.filter));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
    dialog.selectFile(request.presetName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

std::optional<QStringList> WidgetPrompter::openPaths(const OpenRequest& request)
{
    QStringList paths;
    if (request.folder) {
        const QString dir = QFileDialog::getExistingDirectory(m_parent, request.title, request.directory);
        if (!dir.isEmpty())
            paths.append(dir);
    } else {
        paths = QFileDialog::getOpenFileNames(m_parent, request.title, request.directory);
    }
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}
