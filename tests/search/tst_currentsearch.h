#pragma once

#include <QObject>

// The site harvest through the engines' current interfaces, against result pages served on loopback.
class TestCurrentSearch : public QObject {
    Q_OBJECT
private slots:
    void chooseEngineWritesCurrentUrl_data();
    void chooseEngineWritesCurrentUrl();
    void keywordToEmailRows_data();
    void keywordToEmailRows();
    void verificationStopsPaging_data();
    void verificationStopsPaging();
    void onlyDeclaredRedirectsAsked();
    void unreadablePageStopsPaging_data();
    void unreadablePageStopsPaging();
    void lastPageEditedDuringRun_data();
    void lastPageEditedDuringRun();
};
