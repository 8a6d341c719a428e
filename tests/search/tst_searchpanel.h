/*
 * Declares the test object whose private slots Qt Test finds through Q_OBJECT and runs in the
 * order declared here; a slot ending in _data is not a test itself but supplies the rows for the
 * slot named without that ending.
 */
#pragma once

#include <QObject>

// The engine buttons, the start checks, IsDecimal and the engine settings file.
class TestSearchPanel : public QObject {
    Q_OBJECT
private slots:
    void profiles_data();
    void profiles();
    void chooseEngineFillsTheBoxes_data();
    void chooseEngineFillsTheBoxes();
    void chooseEngineRefusals();
    void laterEngineReplacesModuleState();
    void isDecimal_data();
    void isDecimal();
    void pageNumber_data();
    void pageNumber();
    void startChecks_data();
    void startChecks();
    void configMissingMeansDefaults();
    void configPartialOverrides();
    void configMalformed_data();
    void configMalformed();
    void filterSettings_data();
    void filterSettings();
    void configLoadedLazilyFromProgramDir();
    void configReloadUpdatesChosenEngine();
};
