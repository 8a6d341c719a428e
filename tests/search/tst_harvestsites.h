#pragma once

#include <QObject>

// The site harvesting run against result pages served on loopback.
class TestHarvestSites : public QObject {
    Q_OBJECT
private slots:
    void resultPageUrls_data();
    void resultPageUrls();
    void resultAreaExclusionsAndFilter();
    void repeatedLinkCountedThenRemoved();
    void firstPageBeyondLastFetchesNothing();
    void lastPageEditedDuringRun_data();
    void lastPageEditedDuringRun();
    void requestValueIsNotTheBoxes();
    void secondStartRefusedAndAbort();
    void keywordToEmailRows();
};
