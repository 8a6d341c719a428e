#pragma once

#include "settingsfile.h"

#include <QDialog>
#include <QList>
#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class Workspace;

// The settings window "设置": how the runs fetch and read pages, and the search engines' interface and
// pacing. Every value is checked as it is typed, by the same rules as the file's readers, with the
// reason beside the field; 确定 is refused while one is wrong. 确定 writes qelvo.ini beside the program
// and hands the values to the workspace: the next run uses them.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(Workspace& workspace, QWidget* parent = nullptr);

    // The values of the fields; nullopt while one of them is wrong.
    std::optional<ProgramSettings> values() const;

    void accept() override;

private:
    struct ScanField {
        const ScanSettings::Key* key;
        QLineEdit* edit;
        QLabel* reason;
    };
    struct CrawlField {
        const CrawlRule::Key* key;
        QLineEdit* edit;
        QLabel* reason;
    };
    struct EngineFields {
        int engine;
        QComboBox* interfaceBox = nullptr; // null where the engine has one interface only
        QLineEdit* delayMin = nullptr;
        QLineEdit* delayMax = nullptr;
        QLabel* reason = nullptr;
    };

    QWidget* buildFetchGroup();
    QWidget* buildNetworkGroup();
    QWidget* buildReadingGroup();
    QWidget* buildEngineGroup();
    QWidget* buildFilterGroup();
    QWidget* buildCrawlGroup();
    ScanField& addScanField(class QGridLayout* grid, int row, const char* key, const QString& label);
    void showValues(const ProgramSettings& settings);
    // Checks every field, shows the reasons, enables 确定 when all are good; the values when they are.
    std::optional<ProgramSettings> check() const;
    void validate();

    Workspace& m_ws;
    QString m_path;
    ProgramSettings m_shown; // what the fields started from; values not in a field come from here
    QList<ScanField> m_scanFields;
    QList<EngineFields> m_engineFields;
    struct FilterField {
        QString key;
        QLineEdit* edit;
        QLabel* reason;
    };
    QList<FilterField> m_filterFields;
    QList<CrawlField> m_crawlFields;
    QComboBox* m_scope = nullptr;
    QCheckBox* m_sitemap = nullptr;
    QRadioButton* m_systemProxy = nullptr;
    QRadioButton* m_customProxy = nullptr;
    QLineEdit* m_proxy = nullptr;
    QLabel* m_proxyReason = nullptr;
    QCheckBox* m_literal = nullptr;
    QCheckBox* m_robots = nullptr;
    QLabel* m_fileProblem = nullptr;
    QLabel* m_saveProblem = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
