/*
 * Runs three test objects one after another in a single process, each destroyed before the next is
 * built, and exits 0 only if none reports a failure.
 */
#include "tst_currentsearch.h"
#include "tst_harvestsites.h"
#include "tst_searchpanel.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    {
        TestSearchPanel panel;
        failures += QTest::qExec(&panel, argc, argv);
    }
    {
        TestHarvestSites harvest;
        failures += QTest::qExec(&harvest, argc, argv);
    }
    {
        TestCurrentSearch current;
        failures += QTest::qExec(&current, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
